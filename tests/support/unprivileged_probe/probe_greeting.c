/* Supplies the greeting text that the probe program prints at startup. */
const char* unprivileged_probe_greeting(void) { return "greeting from the library beside the program"; }
