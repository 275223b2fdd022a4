def linear():
    pass
