/*
 * Keeps the caller's argv pointer without copying, so views from Arg stay valid only while those
 * strings live unchanged.
 */
#include "io/args.h"

namespace args {
namespace {
int argCount = 0;
char** argValues = nullptr;
}  // namespace

void SetArgs(int argc, char** argv) {
  argCount = argc;
  argValues = argv;
}

int Count() { return argCount > 0 ? argCount - 1 : 0; }

std::string_view Arg(int index) {
  if (index < 0 || index >= argCount || argValues[index] == nullptr) return {};
  return argValues[index];
}

}  // namespace args
