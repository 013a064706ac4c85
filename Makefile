# Velaquor: `make run` runs the application, `make test` builds and passes every test (normal and sanitizer builds).
SHELL := /bin/bash
JOBS ?= $(shell nproc)
# CI treats warnings as errors; locally they are shown but do not stop the build.
WERROR ?= $(if $(CI),ON,OFF)
CMAKE_COMMON := -G Ninja -DVELAQUOR_WERROR=$(WERROR)
SANITIZER_ENV := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1 \
                 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

.PHONY: deps configure build test test-normal test-sanitize bench run install install-files uninstall format clean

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

# The executables, the desktop entry (which makes Velaquor the handler of velaquor:// URLs and offers the
# control's "Turn Logo On" and "Turn Logo Off") and the icon. install-files copies what BUILD holds without
# building (the install test uses it).
PREFIX ?= $(HOME)/.local
BUILD ?= build
APPLICATIONS := $(PREFIX)/share/applications
ICON := $(PREFIX)/share/icons/hicolor/scalable/apps/velaquor.svg

install: build
	$(MAKE) install-files

install-files:
	install -D -m 755 $(BUILD)/Quor/Velaquor $(PREFIX)/bin/Velaquor
	install -D -m 755 $(BUILD)/VelaquorControl/VelaquorControl $(PREFIX)/bin/VelaquorControl
	install -D -m 644 Quor/Resources/velaquor.desktop $(APPLICATIONS)/velaquor.desktop
	install -D -m 644 Quor/Resources/velaquor.svg $(ICON)
	@if command -v update-desktop-database >/dev/null; then update-desktop-database -q $(APPLICATIONS) || true; fi
	@if command -v xdg-mime >/dev/null; then \
	  xdg-mime default velaquor.desktop x-scheme-handler/velaquor && echo "velaquor:// URLs open Velaquor"; \
	else echo "xdg-mime not found: velaquor:// is not registered"; fi
	@case ":$$PATH:" in *":$(PREFIX)/bin:"*) ;; *) echo "Note: $(PREFIX)/bin is not on PATH; the desktop entry runs Velaquor and VelaquorControl from PATH";; esac

uninstall:
	rm -f $(PREFIX)/bin/Velaquor $(PREFIX)/bin/VelaquorControl $(APPLICATIONS)/velaquor.desktop $(ICON)
	@if command -v update-desktop-database >/dev/null; then update-desktop-database -q $(APPLICATIONS) || true; fi
	@list="$${XDG_CONFIG_HOME:-$$HOME/.config}/mimeapps.list"; \
	if [ -f "$$list" ]; then sed -i '/^x-scheme-handler\/velaquor=velaquor\.desktop;*$$/d' "$$list"; fi

format:
	@git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build build-sanitize build-bench
