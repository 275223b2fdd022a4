import inspect
from typing import Dict, Union

import pytest


def test_module_has_no_documentation(kestrum):
    assert kestrum.__doc__ is None


def test_redirections(kestrum):
    redirection = kestrum.BlackBoxRedirection
    assert [(m.name, m.value) for m in redirection] == [("Default", 1), ("Stdout", 2), ("Null", 3), ("Process", 4)]
    assert redirection(4) is redirection.Process
    assert redirection.Default != 1
    assert redirection.__doc__ == "Blackbox redirection options"
    with pytest.raises(ValueError):
        redirection(5)


def test_placeholders(kestrum):
    argument = kestrum.BlackBoxArgument
    assert [m.name for m in argument] == ["Instance", "Seed", "Memory", "WallTime", "CPUTime"]
    assert argument("__BLACKBOX_SUBS_SEED__") is argument.Seed
    assert argument.Seed != "__BLACKBOX_SUBS_SEED__"
    assert [m.value for m in argument] == ["__BLACKBOX_SUBS_INSTANCE__", "__BLACKBOX_SUBS_SEED__",
                                          "__BLACKBOX_SUBS_MEMORY__", "__BLACKBOX_SUBS_WALLTIME__",
                                          "__BLACKBOX_SUBS_CPUTIME__"]


def test_class_or_instance_binding(kestrum):
    class Holder:
        @kestrum.ClassOrInstanceMethod
        def who(cls, extra=None):
            return cls, extra
    holder = Holder()
    assert Holder.who(1) == (Holder, 1)
    assert holder.who(extra=2) == (holder, 2)
    assert isinstance(vars(Holder)["who"], kestrum.ClassOrInstanceMethod)


def test_signatures(kestrum):
    black_box = kestrum.BlackBox
    for name in ("set", "set_default"):
        parameter = inspect.signature(getattr(black_box, name)).parameters["check_domain"]
        assert parameter.default is True and parameter.annotation is bool
    assert inspect.signature(black_box.get).return_annotation == Union[int, float, bool, str]
    expected = Dict[str, Dict[str, str]]
    assert inspect.signature(black_box.get_config).return_annotation == expected
    assert inspect.signature(kestrum.PythonBlackBox.get_config).return_annotation == expected


def test_abstract_members_of_parsing_black_box(kestrum):
    assert kestrum.ParsingBlackBox.__abstractmethods__ == {"get_parsing_info", "stdout", "stderr"}

    class Complete(kestrum.ParsingBlackBox):
        def get_parsing_info(self):
            return super().get_parsing_info()

        @property
        def stdout(self):
            return kestrum.ParsingBlackBox.stdout.fget(self)

        @property
        def stderr(self):
            return kestrum.ParsingBlackBox.stderr.fget(self)
    box = Complete()
    assert (box.get_parsing_info(), box.stdout, box.stderr) == (None, None, None)
    assert box.configured == {} and box.parsed is None


def test_disable_constraints_objects_are_distinct(kestrum):
    assert kestrum.DisableConstraints() is not kestrum.DisableConstraints()
