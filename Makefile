# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# Thin front end over CMake presets.  Every target installs what it needs
# (Debian packages, only where missing), configures and builds first.
#
#   make demo        run the demo on the default example
#   make dfb-app     the default example through a real DirectFB (1.7) and the bridge
#   make test        the whole host test suite (CTest), and its core, mfk and directfb
#                    labels against the DirectFB 1.4 layout (preset directfb-1.4)
#   make transcripts-update  rewrite the expected transcripts (tests/transcripts)
#   make soak        the soak (KEYPAD_SOAK_SECONDS per interval, default 30)
#   make test-arm    the same suite cross-built for armhf, run under qemu-arm (both layouts)
#   make test-arm-vm the armhf suite natively on a 32-bit Arm kernel (qemu-system-arm), and across 2038
#   make test-asan   the suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   make test-tsan   the suite under ThreadSanitizer
#   make valgrind    the suite under valgrind memcheck
#   make fuzz-smoke  every fuzz target for FUZZ_SECONDS (default 60) each
#   make bench       the benchmark table (QUICK=1: the quick form CI runs)
#   make cost-guard  the polling loop's instructions per cycle against their ceilings
#   make deb         the board side's Debian packages, amd64 and armhf, lintian- and hardening-checked (build/debs)
#   make ci          everything CI runs (.ci/run, which holds the list)

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CTEST_ARGS ?=

.PHONY: all setup build demo dfb-app test transcripts-update soak cost-guard test-arm test-arm-vm test-asan test-tsan valgrind fuzz-smoke bench deb ci install clean

all: build

setup:
	@scripts/setup.sh

build: setup
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

demo: build
	build/default/tools/keypad-demo/keypad-demo

dfb-app: build
	build/default/tools/keypad-dfb-app/keypad-dfb-app

# The core, mfk and directfb labels also against the DirectFB 1.4 layout
# (platform/standin/directfb-1.4): the module and both hosts built again.
test: build
	ctest --preset default -j $(JOBS) $(CTEST_ARGS)
	cmake --preset directfb-1.4
	cmake --build --preset directfb-1.4 -j $(JOBS)
	ctest --preset directfb-1.4 -j $(JOBS) $(CTEST_ARGS)

transcripts-update: build
	KEYPAD_TRANSCRIPTS_UPDATE=1 ctest --preset default -L 'transcript|directfb' -j $(JOBS)
	git status --short -- tests/transcripts tests/directfb/expected

soak: build
	ctest --preset soak $(CTEST_ARGS)

test-arm:
	scripts/test-arm.sh

test-arm-vm:
	JOBS=$(JOBS) scripts/test-arm-vm.sh $(CTEST_ARGS)

# GCC's sanitizer runtimes (libasan, libubsan, libtsan) come with gcc.
test-asan:
	scripts/setup.sh
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS) $(CTEST_ARGS)

test-tsan:
	scripts/setup.sh
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS) $(CTEST_ARGS)

valgrind:
	scripts/setup.sh --bench
	scripts/valgrind.sh

fuzz-smoke:
	scripts/setup.sh --fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	fuzz/run.sh all $(FUZZ_SECONDS)

bench:
	scripts/setup.sh --bench
	scripts/bench.sh

cost-guard:
	scripts/setup.sh --bench
	scripts/cost-guard.sh

deb:
	scripts/build-debs.sh

# The steps and their order are .ci/run's: one list.
ci:
	.ci/run

install: build
	cmake --install build/default

clean:
	rm -rf build
