import os
import re
from xml.dom import minidom
from xml.etree import ElementTree
from brantel.blackbox import ExecutionConstraints
from brantel.internalutils.files import written_whole
from .pavrine import CONFIGURABLE_TYPE_LIST, GAVREL_TYPE, Pavrine, _FILE_NAME_SPELLING
from .categories import check_categorical_values

_INTEGRAL_TEXT = re.compile(r"-?\d+")


class GGAScenario(Pavrine):
    """Handles the creation of all the needed files to use the GGA AC tool over a configurable function."""

    def __init__(self, gavrel: GAVREL_TYPE, constraints: ExecutionConstraints, run_obj: str,
                 seed: int, cost_min: int, cost_max: int,
                 global_cfg: CONFIGURABLE_TYPE_LIST = None, eval_time_limit: int = None,
                 data_kwarg: str = None, seed_kwarg: str = None, input_data: str = None,
                 quality_regex: str = None, default_as_elite: bool = False, **scenario_kwargs):
        """
        :param seed: Seed used by GGA on every instance
        :param cost_min: Minimum possible cost of the algorithm
        :param cost_max: Maximum possible cost of the algorithm
        :param eval_time_limit: Time limit for each evaluation in seconds (defaults to the wall time limit constraint)
        """
        super().__init__("gga", gavrel, [] if global_cfg is None else global_cfg, constraints,
                         run_obj, data_kwarg, seed_kwarg, quality_regex,
                         input_data=input_data, cost_max=cost_max)
        self.scenario_kwargs = dict(scenario_kwargs)
        self.scenario_kwargs["cost_min"] = cost_min
        self.scenario_kwargs["cost_max"] = cost_max
        self.default_as_elite = default_as_elite
        if constraints.s_wall_time is None and eval_time_limit is None:
            raise ValueError("Expected to find either constraints.s_wall_time or eval_time_limit set")
        self.eval_time_limit = constraints.s_wall_time if eval_time_limit is None else eval_time_limit
        self.seed = seed

    def _generate_inst_file(self, out_dir):
        instances = self._get_instances()
        with written_whole(os.path.join(out_dir, "instances.txt"), **_FILE_NAME_SPELLING) as file:
            for instance in instances:
                file.write(str(self.seed) + " " + str(instance) + "\n")

    def _generate_params_file(self, out_dir):
        parameters = self._generate_params_to_config()
        check_categorical_values(parameters)
        algconf = ElementTree.Element("algconf")
        node_root = _sub_element(algconf, "node", type="and", name="root", domain="[0, 0]", ignore="true")
        constraint_by_param, constraint_by_child = self._generate_constraints_tree()

        to_fill = dict(parameters)
        graph_to_xml = {}
        while to_fill:
            nodes_generated = []
            for param, info in to_fill.items():
                attrib = {"type": "and", "name": param, "prefix": "-" + param + " ",
                          "domain": _domain_from_info(info)}
                parent_node = node_root
                if param in constraint_by_param:
                    attrib["type"] = "or"
                if param in constraint_by_child:
                    condition = constraint_by_child[param]
                    attrib["or-domain"] = "{" + condition.value + "}"
                    if condition.param not in graph_to_xml:
                        continue
                    parent_node = graph_to_xml[condition.param]
                graph_to_xml[param] = _sub_element(parent_node, "node", **attrib)
                nodes_generated.append(param)
            if not nodes_generated:
                raise ValueError("Expected to generate parameter nodes. Are Choices recursive?")
            for param in nodes_generated:
                del to_fill[param]

        genome_attrib = {"elite": "true"} if self.default_as_elite else {}
        genome_element = _sub_element(algconf, "seedgenome", **genome_attrib)
        _sub_element(genome_element, "param", name="root", value="0")
        for param, info in parameters.items():
            _sub_element(genome_element, "param", name=param, value=str(info["default"]))
        self._generate_conf_file(out_dir, algconf)

    def _generate_conf_file(self, out_dir, algconf):
        conf_file = os.path.join(out_dir, "conf.xml")
        compact = ElementTree.tostring(algconf)
        pretty_xml = minidom.parseString(compact).toprettyxml()
        pretty_xml = "\n".join(line for line in pretty_xml.splitlines() if line.strip())
        with written_whole(conf_file, "wb") as file:
            file.write(pretty_xml.encode("utf-8"))

    def _generate_scenario_file(self, out_dir):
        scenario_dir = out_dir
        settings = {
            "population": 25,
            "generations": 30,
            "min_generations": 0,
            "max_age": 3,
            "eval_group_size": 8,
            "eval_time_limit": self.eval_time_limit,
            "tuner_rt_limit": 9223372036,
            "tuner_evals_limit": 2147483648,
            "winners_percentage": 0.1,
            "mutation_probability": 0.1,
            "sigma_percentage": 1.0,
            "crossover_operator": "gga",
            "crossover_probability": 0.1,
            "objective": "sum",
            "cost_tolerance": 0.05,
            "use_elite_group": True,
            "instances_selector": "ilinear",
            "instances_dir": os.path.relpath(self.get_instances_directory(scenario_dir),
                                             os.path.abspath(scenario_dir)),
            "instances_min": 1,
            "instances_max": 0,
            "instances_gen_max": -2,
            "seed": self.seed,
        }
        settings.update(self.scenario_kwargs)
        settings["wrapper_exe"] = "bash"
        settings["wrapper_name"] = "wrapper.sh"
        with written_whole(os.path.join(out_dir, "settings.txt"), **_FILE_NAME_SPELLING) as file:
            for name, value in settings.items():
                file.write(str(name) + " = " + str(value) + "\n")

    @staticmethod
    def get_instances_directory(scenario_dir):
        # Instances are listed with their absolute paths, so GGA is pointed
        # at the root folder rather than at the scenario folder.
        return os.path.join(scenario_dir, "/")


def _sub_element(parent, tag, **attrib):
    # The serialiser writes attributes in the order they were set; GGA's
    # files list them by name.
    return ElementTree.SubElement(parent, tag, dict(sorted(attrib.items())))


def _real_bound_text(bound):
    text = str(bound)
    return text + ".0" if _INTEGRAL_TEXT.fullmatch(text) else text


def _domain_from_info(info):
    domain = info["domain"]
    if info["type"] in ("categorical", "bool"):
        return "{" + ",".join(dict.fromkeys(domain)) + "}"
    if info["type"] == "real":
        return "[" + _real_bound_text(domain[0]) + ", " + _real_bound_text(domain[1]) + "]"
    return str(list(domain))
