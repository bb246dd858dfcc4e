# make run     set up (Debian packages), build, play the intro in a window
# make test    set up, build, run every test
# make web     the page (build-web/site/: index.html, page.js, intro.js, intro.wasm)
# make serve-web  the page on http://localhost:8000/
# make docs    the README's pictures, from the program's own screenshots
# make bench   the benchmarks
# make install PREFIX=/usr/local
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
WEB_BUILD ?= build-web
# What is published, only: the build's own files stay in WEB_BUILD.
WEB_SITE ?= $(WEB_BUILD)/site
WEB_PORT ?= 8000
# Debian's emscripten runs on Debian's node, whose modules it needs.
EMENV = NODE_PATH=/usr/share/nodejs$${NODE_PATH:+:$$NODE_PATH}

.PHONY: all setup setup-test setup-web build web serve-web run test docs bench install clean

all: build

setup:
	@scripts/setup-debian.sh

setup-test:
	@scripts/setup-debian.sh --test

setup-web:
	@scripts/setup-debian.sh --web

build:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The page: its own build with emscripten, beside the native one.
web: setup-web
	@$(EMENV) emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DWEB_SITE_DIR=$(abspath $(WEB_SITE)) >/dev/null
	@$(EMENV) cmake --build $(WEB_BUILD) -j $(JOBS)

serve-web: web
	@echo "The intro at http://localhost:$(WEB_PORT)/ (Ctrl+C ends)"
	@python3 -m http.server $(WEB_PORT) --bind 127.0.0.1 --directory $(WEB_SITE)

run: setup build
	$(BUILD)/bin/sideways-intro

test: setup-test build web
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	/usr/bin/python3 app/web/tests/web_test.py $(WEB_SITE) $(BUILD)/bin/sideways-intro || [ $$? -eq 77 ]

docs: build
	scripts/make-docs.sh $(BUILD)/bin/sideways-intro docs

bench: setup build
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b; done

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(WEB_BUILD)
