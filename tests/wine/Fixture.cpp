// A library for the loader tests to find, or not, by name.
extern "C" __declspec(dllexport) int QirFixtureAnswer() { return 42; }
