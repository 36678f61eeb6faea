// A library with one export, loaded by the library tests.
extern "C" int TestPluginAnswer() { return 42; }
