demo:
	scripts/setup
	.venv/bin/python examples/demo.py

test:
	scripts/test

.PHONY: demo test
