import signal

# A suite started in the background inherits an ignored SIGINT, and so would
# every program its tests start: a caught signal is reset to the default in
# a started program, an ignored one stays ignored. The Ctrl-C tests need
# programs that take SIGINT as a terminal would deliver it.
signal.signal(signal.SIGINT, signal.default_int_handler)
