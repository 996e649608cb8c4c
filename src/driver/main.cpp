/*
 * Stores the arguments before RunDriver, whose result becomes the exit status.
 */
#include "driver/args.h"
#include "driver/driver.h"

int main(int argc, char** argv) {
  args::SetArgs(argc, argv);
  return driver::RunDriver();
}
