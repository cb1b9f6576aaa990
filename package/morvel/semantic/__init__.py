"""Names the engine and the host share about program trees: the operator codes."""
