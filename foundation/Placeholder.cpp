// Returns the constant 1; it takes no input and keeps no state.
int vek_placeholder() { return 1; }
