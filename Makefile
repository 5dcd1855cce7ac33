# The two commands of the quick start. Both install what is missing first.
JOBS ?= $(shell nproc)

.PHONY: setup run test

setup:
	bash scripts/setup.sh

run: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	./build/release/app/amxconverter

test: setup
	bash scripts/test.sh
