"""Categorical values that the configurators' parameter files can hold."""

# Both parameter files list a categorical domain between braces, split at
# commas (SMAC's quoting each value), and the configurators split their
# lines and the command lines they build at blanks: a value holding one of
# these would reach the tuned code as other values than those declared.
_SYNTAX_CHARACTERS = frozenset(",'{}")

CATEGORICAL_TYPES = ("categorical", "ordinal", "bool")


def _unwritable(value):
    text = str(value)
    return any(character in _SYNTAX_CHARACTERS or character.isspace() for character in text)


def check_categorical_values(parameters):
    """Refuse, before any file is written, a categorical value (domain or
    default) of the table `parameters` (mangled name to parameter info)
    that the parameter files cannot hold."""
    for name, info in parameters.items():
        if info["type"] not in CATEGORICAL_TYPES:
            continue
        for value in list(info["domain"]) + [info["default"]]:
            if _unwritable(value):
                raise ValueError("Categorical parameter " + name + " has the value "
                                 + repr(value) + ", which the configurator's parameter file "
                                 "cannot hold (no commas, quotes, braces or blanks)")
