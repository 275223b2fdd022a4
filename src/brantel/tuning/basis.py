"""Configuration space: typed tunable parameters, the `ac` decorator that
injects configured values into calls, and the flattening of nested
parameter descriptions into the flat names that configurators read."""
from abc import ABC, abstractmethod, abstractproperty
from copy import deepcopy
from collections import namedtuple
import inspect
import functools
from typing import List, Dict, Callable, Type

NAMESPACE_SEPARATOR = ":SEP:"

Condition = namedtuple("Condition", ["child", "param", "value"])

RESERVERD_WORDS = frozenset({"type", "choice"})

_CHOICE_KEY = "choice"
_OPTION_KEY = "option"
_SELF_KEY = "___self"


class Parameter(ABC):
    def __init__(self):
        if self.default is not None:
            self._check_default(self.default)

    @abstractproperty
    def has_default(self):
        """Whether the kind needs a default before it can be published."""

    def get_params(self):
        if self.has_default and self.default is None:
            raise ValueError("Parameter: {} should have a default value".format(type(self).__name__))
        return self.get_params_dict()

    @abstractmethod
    def get_params_dict(self):
        """The params dict (or nested group of params dicts) of the parameter."""

    def get_constraints(self):
        return {}

    @abstractmethod
    def in_domain(self, item):
        """Whether item is an acceptable value."""

    @abstractmethod
    def instantiate(self, cfg):
        """The value handed to configured code for the configuration cfg."""

    @abstractmethod
    def __eq__(self, o):
        """Parameters compare by value."""

    def _check_default(self, default):
        if not self.in_domain(default):
            raise ValueError("Default parameter value: {} is not in the accepted domain for {}".format(
                default, type(self).__name__))

    def inject(self, default):
        if not self.has_default and self.default is not None:
            raise ValueError("Parameter: {} should not have a default value".format(type(self).__name__))
        if default is None:
            raise ValueError("Default Parameter value can never be None")
        self._check_default(default)
        self.default = default


class Int(Parameter):
    has_default = True

    def __init__(self, start: int, end: int, default: int = None):
        self.start = start
        self.end = end
        self.default = default
        super().__init__()

    def in_domain(self, item):
        return isinstance(item, int) and item >= self.start and item <= self.end

    def instantiate(self, cfg):
        return cfg

    def get_params_dict(self):
        return {"type": "integer", "domain": [self.start, self.end], "default": self.default}

    def __eq__(self, o):
        return isinstance(o, Int) and self.start == o.start and self.end == o.end and self.default == o.default

    @staticmethod
    def from_params_dict(params):
        return Int(params["domain"][0], params["domain"][1], params["default"])


class Categorical(Parameter):
    has_default = True

    def __init__(self, *args: List[str], default: str = None):
        self.options = list(args)
        if not self.options:
            raise ValueError("Categoricals are not allowed without options")
        for option in self.options:
            if not isinstance(option, str):
                raise ValueError("Categorical can only have strings as options")
        self.default = default
        super().__init__()

    def in_domain(self, item):
        return isinstance(item, str) and item in self.options

    def instantiate(self, cfg):
        return cfg

    def get_params_dict(self):
        return {"type": "categorical", "domain": list(self.options), "default": self.default}

    def __eq__(self, o):
        return isinstance(o, Categorical) and set(self.options) == set(o.options) and self.default == o.default

    @staticmethod
    def from_params_dict(params):
        return Categorical(*params["domain"], default=params["default"])


class Dict(Parameter):
    has_default = False

    # The hint below is evaluated while this class is being built, so it is
    # still the typing form.
    def __init__(self, dt: Dict[str, Parameter]):
        if not isinstance(dt, dict):
            raise TypeError("Dict argument is expected to be a dict")
        for name, member in dt.items():
            if not isinstance(name, str):
                raise ValueError("Key in Dict is expected to be a string")
            if not isinstance(member, Parameter):
                print(member)
                raise ValueError("Value in Dict is expected to be a Configurable Parameter\nFailed on key: " + name)
        self.dt = deepcopy(dt)
        self.default = None
        super().__init__()

    def in_domain(self, item):
        if not isinstance(item, dict):
            return False
        for name, value in item.items():
            if name not in self.dt:
                return False
            member = self.dt[name]
            if isinstance(member, Parameter) and not member.in_domain(value):
                return False
        return True

    def instantiate(self, cfg):
        result = {}
        for name, value in cfg.items():
            member = self.dt[name]
            if not isinstance(member, Parameter):
                raise ValueError("Provided instation value for a non parameterizable key")
            result[name] = member.instantiate(value)
        for name, member in self.dt.items():
            if not isinstance(member, Parameter):
                result[name] = member
        for name in result:
            if name in RESERVERD_WORDS:
                raise ValueError("Word " + name + " is reserved. Give your parameter a new name")
        return result

    def __eq__(self, o):
        return isinstance(o, Dict) and self.dt == o.dt

    def get_params_dict(self):
        return {name: member.get_params() for name, member in self.dt.items() if isinstance(member, Parameter)}

    def get_constraints(self):
        return {name: member.get_constraints() for name, member in self.dt.items() if isinstance(member, Parameter)}


class Choice(Parameter):
    has_default = True

    def __init__(self, *choices: List[Parameter], default: Parameter = None):
        self.choices = choices
        for option in choices:
            if not isinstance(option, Parameter):
                raise TypeError("Expected Choices to be Parameters")
        self.categorical = Categorical(*[str(index) for index in range(len(choices))])
        self.default = default
        super().__init__()

    def in_domain(self, item):
        return item in self.choices

    def instantiate(self, cfg):
        index = int(cfg[_CHOICE_KEY])
        option_cfg = cfg.get(_OPTION_KEY + str(index), {})
        return self.choices[index].instantiate(option_cfg)

    def __eq__(self, o):
        return isinstance(o, Choice) and self.choices == o.choices

    def get_params_dict(self):
        position = self.choices.index(self.default)
        self.categorical.default = str(position)
        result = {_CHOICE_KEY: self.categorical.get_params()}
        for index, option in enumerate(self.choices):
            result[_OPTION_KEY + str(index)] = option.get_params()
        return result

    def get_constraints(self):
        result = {_SELF_KEY: [Condition(_OPTION_KEY + str(index), _CHOICE_KEY, str(index))
                              for index in range(len(self.choices))]}
        for index, option in enumerate(self.choices):
            result[_OPTION_KEY + str(index)] = option.get_constraints()
        return result

    @staticmethod
    def from_params_dict(params):
        choice = params.pop(_CHOICE_KEY)
        count = len(params)
        default_index = int(choice.default)
        options = [params[_OPTION_KEY + str(index)] for index in range(count)]
        return Choice(*options, default=options[default_index])


class Bool(Parameter):
    has_default = True

    def __init__(self, default: bool = None):
        self.default = default
        super().__init__()

    def in_domain(self, item):
        return isinstance(item, bool)

    def instantiate(self, cfg):
        return cfg

    def get_params_dict(self):
        return {"type": "bool", "domain": ["True", "False"], "default": self.default}

    def __eq__(self, o):
        return isinstance(o, Bool) and self.default == o.default

    @staticmethod
    def from_params_dict(params):
        return Bool(params["default"])


class Real(Parameter):
    has_default = True

    def __init__(self, start: float, end: float, default: float = None):
        self.start = start
        self.end = end
        self.default = default
        super().__init__()

    def in_domain(self, item):
        return isinstance(item, (int, float)) and item >= self.start and item <= self.end

    def instantiate(self, cfg):
        return cfg

    def get_params_dict(self):
        return {"type": "real", "domain": [self.start, self.end], "default": self.default}

    def __eq__(self, o):
        return isinstance(o, Real) and self.start == o.start and self.end == o.end and self.default == o.default

    @staticmethod
    def from_params_dict(params):
        return Real(params["domain"][0], params["domain"][1], params["default"])


def _group_in_domain(group, item):
    if not isinstance(item, dict):
        return False
    for name, value in item.items():
        if name not in group.dt:
            return False
        if not group.dt[name].in_domain(value):
            return False
    return True


def _group_constraints(group):
    return {name: member.get_constraints() for name, member in group.dt.items()}


class CfgCall(Parameter):
    has_default = False

    def __init__(self, fn: Callable):
        self.fn = fn
        if not hasattr(fn, "_global_cnfg_fn"):
            raise ValueError("CfgCall expects a function with the @ac decorator")
        self.default = None
        parameters, keyword = get_params_obj_fn(fn)
        self.dt_params = Dict(parameters)
        self.keyword = keyword
        super().__init__()

    def in_domain(self, item):
        return _group_in_domain(self.dt_params, item)

    def get_constraints(self):
        return _group_constraints(self.dt_params)

    def __eq__(self, o):
        return isinstance(o, CfgCall) and o.fn is self.fn

    def instantiate(self, cfg):
        injected = self.dt_params.instantiate(cfg)

        @functools.wraps(self.fn)
        def configured(*args, **kwargs):
            return call_with_injectable(self.fn, injected, self.keyword, *args, **kwargs)
        return configured

    def get_params_dict(self):
        return self.dt_params.get_params()

    def __call__(self, *args, **kwargs):
        raise TypeError("CfgCall object type hint is not really callable. You probably forgot a configurable decorator.")


class CfgCls(Parameter):
    has_default = False

    def __init__(self, cls: Type):
        self.cls = cls
        self.default = None
        self.dt_params = Dict(get_params_as_obj(cls.get_config()))
        super().__init__()

    def in_domain(self, item):
        return _group_in_domain(self.dt_params, item)

    def get_constraints(self):
        return _group_constraints(self.dt_params)

    def __eq__(self, o):
        return isinstance(o, CfgCls) and o.cls is self.cls

    def instantiate(self, cfg):
        injected = self.dt_params.instantiate(cfg)

        @functools.wraps(self.cls)
        def factory(*args, **kwargs):
            configured = self.cls(*args, **kwargs)
            for name, value in injected.items():
                configured.set(name, value)
            return configured
        return factory

    def get_params_dict(self):
        return self.dt_params.get_params()

    def __call__(self, *args, **kwargs):
        raise TypeError("CfgCls object type hint is not really callable. You probably forgot a configurable decorator.")


class CfgObj(CfgCls):
    def __init__(self, cls: Type):
        super().__init__(cls)

    def __eq__(self, o):
        return isinstance(o, CfgObj) and o.cls is self.cls

    def instantiate(self, cfg):
        injected = self.dt_params.instantiate(cfg)
        configured = self.cls()
        for name, value in injected.items():
            configured.set(name, value)
        return configured

    def __call__(self, *args, **kwargs):
        raise TypeError("CfgObj object type hint is not really callable. You probably forgot a configurable decorator.")


class GlobalConfigurableFn:
    def __init__(self, fn, constraints):
        self.fn = fn
        self._constraints = constraints
        self._injectable = {}
        self._dt, self._keyword = get_params_obj_fn(fn)
        flat = config_flatten(fn)
        defaults = {name: leaf["default"] for name, leaf in flat.items()}
        self._configure_default(config_str_to_dict(defaults))

    def configure_default(self, cfg):
        self._configure_default(cfg)

    def _configure_default(self, cfg):
        injectable = {}
        for name, annotation in self._dt.items():
            injectable[name] = annotation.instantiate(cfg[name])
        self._injectable = injectable

    def get_params(self):
        return get_params_target(self.fn)

    def get_original_fn(self):
        return self.fn


def get_params_obj_fn(fn):
    parameters = {}
    keyword = None
    for parameter in inspect.signature(fn).parameters.values():
        annotation = parameter.annotation
        if not isinstance(annotation, Parameter):
            continue
        if parameter.kind in (inspect.Parameter.POSITIONAL_ONLY, inspect.Parameter.VAR_POSITIONAL):
            raise TypeError("Parameter cannot be defined on a positional only variable or *args")
        if parameter.kind == inspect.Parameter.VAR_KEYWORD:
            keyword = parameter.name
            if not isinstance(annotation, Dict):
                raise TypeError("**" + parameter.name + " can only be of type Dict")
        if parameter.default is not inspect.Parameter.empty:
            annotation.inject(parameter.default)
        parameters[parameter.name] = annotation
    return parameters, keyword


def _is_blackbox(o):
    from brantel.blackbox import BlackBox
    return isinstance(o, BlackBox) or (isinstance(o, type) and issubclass(o, BlackBox))


def get_params_target(o):
    if _is_blackbox(o):
        return o.get_config()
    parameters, _ = get_params_obj_fn(o)
    return {name: annotation.get_params() for name, annotation in parameters.items()}


def get_constraints_target(o):
    if _is_blackbox(o):
        return o.get_constraints()
    parameters, _ = get_params_obj_fn(o)
    return {name: annotation.get_constraints() for name, annotation in parameters.items()}


_POSITIONAL_KINDS = (inspect.Parameter.POSITIONAL_ONLY, inspect.Parameter.POSITIONAL_OR_KEYWORD,
                     inspect.Parameter.VAR_POSITIONAL)


def get_fn_provided_args(fn, args):
    names = [parameter.name for parameter in inspect.signature(fn).parameters.values()
             if parameter.kind in _POSITIONAL_KINDS]
    return names[:len(args)]


# The first three are positional-only so that a configured function may have
# parameters named fn, injectable or keyword.
def call_with_injectable(fn, injectable, keyword, /, *args, **kwargs):
    if keyword is None:
        values = injectable
    else:
        inner = injectable[keyword]
        rest = {name: value for name, value in injectable.items() if name != keyword}
        values = merge_dict_rec(inner, rest)
    for name, value in values.items():
        if name not in kwargs:
            kwargs[name] = value
    for name in get_fn_provided_args(fn, args):
        kwargs.pop(name, None)
    try:
        return fn(*args, **kwargs)
    except TypeError as error:
        text = str(error)
        if fn.__name__ in text and "missing" in text and "required positional argument" in text:
            raise TypeError(
                "Detected error while calling configurable function " + fn.__name__ + ".\n"
                "This error happened because the configurable function is missing parameters.\n"
                "This maybe because you forgot to add the function to the list of configurable functions "
                "or you forgot to consider other non configurable parameters.") from error
        raise


def ac(*args, constraints=None):
    def make_configurable(fn, fn_constraints):
        record = GlobalConfigurableFn(fn, fn_constraints)

        @functools.wraps(fn)
        def wrapper(*call_args, **call_kwargs):
            return call_with_injectable(fn, record._injectable, record._keyword, *call_args, **call_kwargs)
        wrapper._global_cnfg_fn = record
        return wrapper

    if len(args) == 1 and callable(args[0]) and constraints is None:
        return make_configurable(args[0], [])
    if not isinstance(constraints, list):
        raise TypeError("constraints expected to be a list, but found " + str(type(constraints)))

    def decorator(fn):
        return make_configurable(fn, constraints.copy())
    return decorator


def merge_dict_rec(a, b):
    if not isinstance(a, dict) or not isinstance(b, dict):
        raise TypeError("merge_dict_rec expects dictionaries, but found " + str((type(a), type(b))))
    merged = a.copy()
    for key, value in b.items():
        if key not in merged:
            merged[key] = value
        else:
            merged[key] = merge_dict_rec(merged[key], value)
    return merged


def constraints_flatten(o, namespace):
    constraints = get_constraints_target(o)
    return _constraints_flatten(constraints, get_params_target(o), [namespace])


def config_flatten(o):
    return _config_flatten(get_params_target(o), [])


def _check_if_terminal(d):
    if len(d) != 3:
        return False
    if "type" not in d or "domain" not in d or "default" not in d:
        return False
    return isinstance(d["type"], str) and isinstance(d["domain"], (list, tuple))


def _config_flatten(current, stack):
    result = {}
    if _check_if_terminal(current):
        result[NAMESPACE_SEPARATOR.join(stack)] = current
        return result
    for key, member in current.items():
        stack.append(key)
        result.update(_config_flatten(member, stack))
        stack.pop()
    return result


def _constraints_flatten(current, current_params, stack_namespace):
    if current == {}:
        return []
    result = []
    own = current[_SELF_KEY] if _SELF_KEY in current else []
    for key, member_constraints in current.items():
        if key == _SELF_KEY:
            continue
        if key not in current_params:
            raise ValueError("Got namespace constraint for {}, but it was not available in the parameters. "
                             "Stack: {}".format(key, stack_namespace))
        if own != []:
            prefix = NAMESPACE_SEPARATOR.join(stack_namespace)
            leaves = _config_flatten(current_params[key], stack_namespace + [key])
            for name in leaves:
                for entry in own:
                    child, parent, parent_value = entry
                    if key == child:
                        result.append(Condition(name, prefix + NAMESPACE_SEPARATOR + parent, parent_value))
        stack_namespace.append(key)
        result.extend(_constraints_flatten(member_constraints, current_params[key], stack_namespace))
        stack_namespace.pop()
    return result


def config_str_to_dict(config):
    if not isinstance(config, dict):
        raise TypeError("Argument config should be a dict")
    if any(isinstance(value, dict) for value in config.values()):
        return _merged_config_str_to_dict(config)
    _check_nesting(config)
    return _nested_by_last_use(config)


def _merged_config_str_to_dict(config):
    # Each name is merged into the groups built so far, with its own path in
    # front: a group's names come most recently named first. A value that is
    # itself a dict is merged like a group.
    nested = {}
    for name, value in config.items():
        if NAMESPACE_SEPARATOR in name:
            outer, inner = name.split(NAMESPACE_SEPARATOR, 1)
            sub = _merged_config_str_to_dict({inner: value})
            if outer not in nested:
                nested[outer] = {}
            nested[outer] = merge_dict_rec(sub, nested[outer])
        else:
            if name in nested:
                raise ValueError("Unexpected nested configuration")
            nested[name] = value
    return nested


def _check_nesting(config):
    """Raises what the merging of the names in turn raises first when no
    value is a dict: a name used both as a group and as a value."""
    groups = {}
    for name, value in config.items():
        path = name.split(NAMESPACE_SEPARATOR)
        if len(path) == 1:
            if name in groups:
                raise ValueError("Unexpected nested configuration")
            groups[name] = value
            continue
        level = groups
        for key in path[:-1]:
            if key not in level:
                level[key] = {}
            elif not isinstance(level[key], dict):
                raise TypeError("merge_dict_rec expects dictionaries, but found " + str((dict, type(level[key]))))
            level = level[key]
        if path[-1] in level:
            raise TypeError("merge_dict_rec expects dictionaries, but found "
                            + str((type(value), type(level[path[-1]]))))
        level[path[-1]] = value


def _nested_by_last_use(config):
    """What the merging of the names in turn builds, without a copy of a
    group per name: the outermost names in the order they first come, and
    inside each group the names most recently used first. Copying the
    groups made a configuration of 10^4 names cost 10^8 steps."""
    nested = {}
    for name, value in config.items():
        outer = name.split(NAMESPACE_SEPARATOR, 1)[0]
        if outer not in nested:
            nested[outer] = {} if NAMESPACE_SEPARATOR in name else value
    # Walked from the last name back, a group's names come in the order of
    # their last use, latest first.
    for name, value in reversed(list(config.items())):
        path = name.split(NAMESPACE_SEPARATOR)
        if len(path) == 1:
            continue
        level = nested[path[0]]
        for key in path[1:-1]:
            if key not in level:
                level[key] = {}
            level = level[key]
        level[path[-1]] = value
    return nested


_PARAMS_TO_OBJ = {"integer": Int, "categorical": Categorical, "bool": Bool, "real": Real}


def get_params_as_obj(d):
    result = {}
    for name, description in d.items():
        if isinstance(description, Parameter):
            result[name] = description
        elif "type" not in description:
            if not result and "params" in d:
                # The record of a native solver type wraps its parameters.
                return get_params_as_obj(description)
            result[name] = Choice.from_params_dict(get_params_as_obj(description))
        else:
            result[name] = _PARAMS_TO_OBJ[description["type"]].from_params_dict(description)
    return result
