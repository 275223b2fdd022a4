"""Solvers of the brantel package."""
