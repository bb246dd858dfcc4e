# make run     set up (Debian packages), build, play the intro in a window
# make test    set up, build, run every test
# make docs    the README's pictures, from the program's own screenshots
# make bench   the benchmarks
# make install PREFIX=/usr/local
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup setup-test build run test docs bench install clean

all: build

setup:
	@scripts/setup-debian.sh

setup-test:
	@scripts/setup-debian.sh --test

build:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: setup build
	$(BUILD)/bin/intro

test: setup-test build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

docs: build
	scripts/make-docs.sh $(BUILD)/bin/intro docs

bench: setup build
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b; done

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
