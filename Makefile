# On a fresh Debian 12 machine:
#   make run      install what is missing, build, start Korvane on its sample data
#   make test     install what is missing, build, run every test
#   make install  build, then install under PREFIX (default /usr/local; DESTDIR for staging)
#   make dev      a development build in build-dev, showing the interface from Vite on
#                 127.0.0.1:5179 (hot reload) against the real back end
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DEV_BUILD ?= build-dev
export KORVANE_PYTHON ?= /usr/bin/python3

.PHONY: run test install dev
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

dev:
	scripts/bootstrap
	test -f $(DEV_BUILD)/build.ninja || cmake -S . -B $(DEV_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKORVANE_PYTHON=$(KORVANE_PYTHON) -DKORVANE_DEV_UI=ON
	cmake --build $(DEV_BUILD) -j $(JOBS)
	scripts/dev $(DEV_BUILD)
