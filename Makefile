# On a fresh Debian 12 machine:
#   make run      install what is missing, build, start Korvane on its sample data
#   make test     install what is missing, build, run every test
#   make install  build, then install under PREFIX (default /usr/local; DESTDIR for staging)
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
export KORVANE_PYTHON ?= /usr/bin/python3

.PHONY: run test install
.DEFAULT_GOAL := run

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_PYTHON=$(KORVANE_PYTHON)

run:
	scripts/bootstrap
	$(MAKE) --no-print-directory $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	scripts/run $(BUILD)

test:
	scripts/bootstrap
	$(MAKE) --no-print-directory $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	scripts/test $(BUILD)

install:
	scripts/bootstrap
	$(MAKE) --no-print-directory $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	cmake --install $(BUILD) --prefix $(PREFIX)
