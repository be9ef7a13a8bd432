# Thin front over CMake. `make test` is what CI runs; `make run` starts the demo.
JOBS ?= $(shell nproc)
# The whole fuzz step's budget, shared by the targets (fuzz/run.sh).
FUZZ_SECONDS ?= 150
# make run DEMO_ARGS=--multi-gnss: the demo with a receiver of four constellations.
DEMO_ARGS ?=

.PHONY: deps build test test-default test-m32 test-asan fuzz run package clean format format-check

deps:
	@bash tools/deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test-default: build
	ctest --preset default

test-m32: deps
	cmake --preset m32-contracts
	cmake --build --preset m32-contracts -j $(JOBS)
	ctest --preset m32-contracts

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target fuzzers
	bash fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

test: format-check test-default test-m32 fuzz test-asan

run: build
	bash tools/demo.sh $(DEMO_ARGS)

# build/orbimux_<version>_<arch>.deb (CPack), installing under /usr.
package: build
	cmake --build --preset default --target package

clean:
	rm -rf build build-asan build-m32 build-fuzz

format:
	bash tools/format.sh

format-check: deps
	bash tools/format.sh --check
