/*
 * Stores the arguments before the run, whose options read them through args.
 */
#include "io/args.h"
#include "app/driver.h"

int main(int argc, char** argv) {
  args::SetArgs(argc, argv);
  return driver::RunDriver();
}
