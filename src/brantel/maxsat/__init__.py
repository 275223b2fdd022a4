"""MaxSAT solving: the linear SAT-UNSAT search of ``brantel.maxsat.linear``,
also run as ``python -m brantel.maxsat.linear FILE.wcnf``."""
