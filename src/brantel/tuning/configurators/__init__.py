"""Writers of the input folders of outside algorithm configurators, and the
run-time that those configurators call back.

Nothing is re-exported here: the modules import each other at load and at
construction, so each is imported by its own dotted name."""
