// Compiled without debug information (see CMakeLists.txt): code that has a symbol but no lines.
namespace debugtoolstest {

__attribute__((noinline)) int RoutineWithoutLineInfo(int value) { return value + 1; }

}  // namespace debugtoolstest
