/* A library for the loader tests to find, or not, by name. */
int QirFixtureAnswer(void) { return 42; }
