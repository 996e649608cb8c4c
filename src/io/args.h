// The command line, by index: index 0 is the program's own path, and an index
// past the last argument reads as empty text.
#pragma once
#include <string_view>

namespace args {

void SetArgs(int argc, char** argv);
int Count();  // number of arguments after the program's path
std::string_view Arg(int index);

}  // namespace args
