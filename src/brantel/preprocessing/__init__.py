"""Formula preprocessing: unit propagation under assumptions and a queue of
formula-to-formula steps, in ``brantel.preprocessing.preprocessors``."""
