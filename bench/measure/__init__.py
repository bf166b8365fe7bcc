"""The parts of bench/figures.py: one module per kind of figure, and what they share."""
