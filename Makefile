# Velaquor: `make run` runs the application, `make test` builds and passes every test (normal and sanitizer builds).
SHELL := /bin/bash
JOBS ?= $(shell nproc)
# CI treats warnings as errors; locally they are shown but do not stop the build.
WERROR ?= $(if $(CI),ON,OFF)
CMAKE_COMMON := -G Ninja -DVELAQUOR_WERROR=$(WERROR)
SANITIZER_ENV := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1 \
                 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

.PHONY: deps configure build test test-normal test-sanitize bench run format clean

deps:
	@bash scripts/install-deps

configure: deps
	cmake -S . -B build $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	cmake --build build -j $(JOBS)

test-normal: build
	cd build && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B build-sanitize $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DVELAQUOR_SANITIZE=ON \
	      -DVELAQUOR_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS)

test: test-normal test-sanitize

bench: deps
	cmake -S . -B build-bench $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DVELAQUOR_TESTS=OFF >/dev/null
	cmake --build build-bench -j $(JOBS)
	@set -e; for b in $$(find build-bench/bench -maxdepth 2 -type f -executable -name 'bench_*' | sort); do \
	  echo "== $$b"; $$b; done

run: build
	./build/Quor/Velaquor --demo

format:
	@git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build build-sanitize build-bench
