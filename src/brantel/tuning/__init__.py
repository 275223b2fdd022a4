"""Configuration space of tunable functions, classes and black boxes.

Only `basis` is loaded here: the configurators import this package at load,
so importing them from here would make a cycle."""
from .basis import (
    Parameter, Int, Real, Bool, Categorical, Dict, Choice,
    CfgCall, CfgCls, CfgObj, GlobalConfigurableFn,
    NAMESPACE_SEPARATOR, Condition, RESERVERD_WORDS,
    get_params_obj_fn, get_params_target, get_constraints_target,
    get_fn_provided_args, call_with_injectable, ac,
    merge_dict_rec, config_flatten, constraints_flatten,
    config_str_to_dict, get_params_as_obj,
)
