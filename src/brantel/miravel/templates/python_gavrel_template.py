#!/usr/bin/env python3
"""Entry script of a scenario folder: runs the scenario stored beside it.

Started as a program it runs the scenario at once, leaving the rest of the
command line to the scenario's own function; imported, it only defines
`main`.
"""
import os
from pathlib import Path

from brantel.miravel.miravel import MiravelContext, miravel_gavrel


def main():
    scenario_folder = Path(__file__).resolve().parent
    miravel_gavrel(MiravelContext(os.getcwd(), scenario_folder))


if __name__ == "__main__":
    main()
