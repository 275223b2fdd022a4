from abc import ABC, abstractmethod, abstractproperty
from typing import Dict, List, Optional, Union
from brantel.formulas import CNF
from brantel.internalutils import get_program
from pathlib import Path
import subprocess
from enum import Enum
import shutil
from brantel.internalutils.utils import exists
from .enforcer import ExecutionConstraints, DockerEnforcer
from brantel.tuning.basis import Parameter
from .satex import Repository
import os
from . import satex
import signal
from collections import namedtuple
import tempfile
import resource
from brantel.internalutils import is_exe


class BlackBoxRedirection(Enum):
    """Blackbox redirection options"""
    Default = 1
    Stdout = 2
    Null = 3
    Process = 4


class BlackBoxArgument(Enum):
    Instance = "__BLACKBOX_SUBS_INSTANCE__"
    Seed = "__BLACKBOX_SUBS_SEED__"
    Memory = "__BLACKBOX_SUBS_MEMORY__"
    WallTime = "__BLACKBOX_SUBS_WALLTIME__"
    CPUTime = "__BLACKBOX_SUBS_CPUTIME__"


class ClassOrInstanceMethod:
    def __init__(self, wrapped):
        self.wrapped = wrapped

    def __get__(self, instance, owner):
        return self.wrapped.__get__(owner if instance is None else instance, owner)


def _class_defaults(klass):
    # Each class keeps the defaults that were set on it; a subclass starts
    # from those of its bases and its own entries win.
    merged = {}
    for ancestor in reversed(klass.__mro__):
        merged.update(vars(ancestor).get("_DEFAULT_CONFIG", {}))
    return merged


class BlackBox(ABC):
    _DEFAULT_CONFIG = {}

    def __init__(self):
        self.configured = {}
        if self._has_implemented_config():
            for name, params in self.get_config().items():
                self.set(name, params["default"])
        for name, value in _class_defaults(type(self)).items():
            self.set(name, value)

    @ClassOrInstanceMethod
    def _has_implemented_config(cls):
        return getattr(cls, "config", None) is not None

    @ClassOrInstanceMethod
    def get_config(cls) -> Dict[str, Dict[str, str]]:
        """Returns a dictionary with all the configurable parameters of the solver.
        Each parameter has its type (int, float, bool or categorical), its domain
        and its default value."""
        if not cls._has_implemented_config():
            raise TypeError("Configuration not implemented on " + str(cls))
        params = {}
        for name, value in cls.config.items():
            if isinstance(value, dict):
                params[name] = value
            elif isinstance(value, Parameter):
                params[name] = value.get_params_dict()
        return params

    @ClassOrInstanceMethod
    def set_default(cls, key: str, value, check_domain: bool = True):
        """Sets the value of a parameter in the default configuration.
        The value is an int, float, bool or str.
        Raises KeyError when the parameter is not found in the black box."""
        if check_domain and key not in cls.get_config():
            raise KeyError("Cannot configure parameter " + key)
        if isinstance(cls, BlackBox):
            cls.set(key, value, check_domain)
            return
        if "_DEFAULT_CONFIG" not in vars(cls):
            cls._DEFAULT_CONFIG = {}
        cls._DEFAULT_CONFIG[key] = value

    def configure(self, cfg):
        for name, value in cfg.items():
            self.set(name, value)

    @ClassOrInstanceMethod
    def configure_default(cls, cfg):
        for name, value in cfg.items():
            cls.set_default(name, value)

    @ClassOrInstanceMethod
    def get_constraints(cls):
        if not cls._has_implemented_config():
            raise TypeError("Configuration not implemented")
        from brantel.tuning import Dict as ParameterGroup
        parameters = {name: value for name, value in cls.config.items() if isinstance(value, Parameter)}
        constraints = ParameterGroup(parameters).get_constraints()
        # A ready params dict describes a leaf, which has no conditions.
        return {name: constraints.get(name, {}) for name, value in cls.config.items()
                if isinstance(value, (dict, Parameter))}

    def get(self, key: str) -> Union[int, float, bool, str]:
        """Returns the value assigned to the given parameter name."""
        params = self.get_config()
        if key not in params:
            raise KeyError("Cannot configure parameter " + key)
        if key in self.configured:
            return self.configured[key]
        return params[key]

    def set(self, key: str, value, check_domain: bool = True):
        """Sets the value of a parameter.
        The value is an int, float, bool or str.
        Raises KeyError when the parameter is not found in the black box."""
        if check_domain and key not in self.get_config():
            raise KeyError("Cannot configure parameter " + key)
        self.configured[key] = value

    def run(self):
        raise TypeError("Run not implemented")


class PythonBlackBox(BlackBox):
    def __init__(self, fn):
        self.fn = fn
        self._lazy_cfg_call = None
        super().__init__()

    @property
    def _cfg_call(self):
        from brantel.tuning import CfgCall
        if self._lazy_cfg_call is None:
            self._lazy_cfg_call = CfgCall(self.fn)
        return self._lazy_cfg_call

    def get_config(self) -> Dict[str, Dict[str, str]]:
        return self._cfg_call.get_params_dict()

    def get_constraints(self):
        return self._cfg_call.get_constraints()

    def run(self, *args, **kwargs):
        keywords = dict(self.configured)
        keywords.update(kwargs)
        return self.fn(*args, **keywords)


class ParsingBlackBox(BlackBox):
    def __init__(self):
        # Must exist before any attribute lookup can reach __getattr__,
        # which would otherwise recurse through _lazy_parse.
        self._parsed = None
        super().__init__()

    @abstractmethod
    def get_parsing_info(self):
        return None

    @abstractproperty
    def stdout(self):
        return None

    @abstractproperty
    def stderr(self):
        return None

    def reset_parsing(self):
        self._parsed = None

    def parse_output(self):
        parsing_info = self.get_parsing_info()
        if parsing_info is None:
            return None
        from brantel.internalutils import GeneralParser
        parser = GeneralParser(parsing_info)
        for line in self.stdout.splitlines():
            parser.process_line(line)
        return parser.parsed

    def _lazy_parse(self):
        if self._parsed is None:
            self._parsed = self.parse_output()

    def __getattr__(self, key):
        own = self.__dict__
        if key in own:
            return own[key]
        if (key.startswith("__") and key.endswith("__")) or key == "config":
            raise AttributeError()
        self._lazy_parse()
        if self._parsed is None or key not in self._parsed:
            raise AttributeError(str(self) + " does not contain " + key)
        return self._parsed[key]

    def run(self):
        self.reset_parsing()

    @property
    def parsed(self):
        """The dictionary with all the parsed elements of the execution,
        accessible after the execution has finished."""
        self._lazy_parse()
        return self._parsed


class DisableConstraints:
    pass
