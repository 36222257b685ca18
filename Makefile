# The README's two commands: `make run` and `make test`; `make bench` prints the figures.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: bootstrap ui build run test test-cpp test-ui test-e2e bench clean

bootstrap:
	@scripts/bootstrap

ui: bootstrap
	@if [ -f ui/package.json ]; then cd ui && npm run --silent build; fi

build: ui
	@cmake --preset default >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run

test: build
	@scripts/test

bench: build
	@scripts/bench

clean:
	rm -rf $(BUILD) ui/dist
