"""Version of the morvel package."""

__version__ = "0.1.1"
