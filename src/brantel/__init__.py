"""Modelling, encoding and solving SAT and MaxSAT problems, and running,
tuning and evaluating solvers."""
