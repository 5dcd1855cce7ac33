# SPDX-License-Identifier: MIT
# Shorthands for the two commands of the quick start.
.PHONY: setup run test

setup:
	bash scripts/setup.sh

run:
	bash scripts/run.sh

test:
	bash scripts/test.sh
