int qir_probe_answer(void) { return 42; }
