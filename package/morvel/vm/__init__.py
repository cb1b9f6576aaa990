"""Running parsed programs on the engine's VM in a Python context."""
