# make run     set up (Debian packages), build, play the intro in a window
# make test    set up, build, run every test
# make web     the page (build-web/site/: index.html, page.js, intro.js, intro.wasm)
# make serve-web  the page on http://localhost:8000/
# make docs    the README's pictures, from the program's own screenshots
# make bench   the benchmarks
# make install PREFIX=/usr/local   (make uninstall removes what it wrote)
# make deb     a Debian package, in build-deb/ (make deb-test: built, lintian, installed, run, removed; as root)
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

.PHONY: all setup setup-test setup-web build web web-page serve-web run test docs bench install \
        uninstall deb deb-test clean

all: build

setup:
	@scripts/setup-debian.sh

setup-test:
	@scripts/setup-debian.sh --test

setup-web:
	@scripts/setup-debian.sh --web

build:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  -DINTRO_WEB_SITE=$(abspath $(WEB_SITE)) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The page: its own build with emscripten, beside the native one.
web: setup-web web-page

web-page:
	@$(EMENV) emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DWEB_SITE_DIR=$(abspath $(WEB_SITE)) >/dev/null
	@$(EMENV) cmake --build $(WEB_BUILD) -j $(JOBS)

serve-web: web
	@echo "The intro at http://localhost:$(WEB_PORT)/ (Ctrl+C ends)"
	@python3 -m http.server $(WEB_PORT) --bind 127.0.0.1 --directory $(WEB_SITE)

run: setup build
	$(BUILD)/bin/sideways-intro

# Every test, the page's too even when a native one fails. Without
# emscripten the page is not built and its test says it is skipped.
test: setup-test
	@$(MAKE) --no-print-directory build CMAKE_FLAGS="-DBUILD_TESTING=ON $(CMAKE_FLAGS)"
	@if command -v emcmake >/dev/null; then $(MAKE) --no-print-directory web-page; \
	else echo "make test: no emscripten (Debian package emscripten): the page is not built"; fi
	@scripts/run-tests.sh $(BUILD) $(JOBS)

docs: build
	scripts/make-docs.sh $(BUILD)/bin/sideways-intro docs

bench: setup build
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b; done

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	cmake --build $(BUILD) --target uninstall

deb:
	@scripts/setup-debian.sh --deb
	@scripts/make-deb.sh build-deb

deb-test:
	@scripts/setup-debian.sh --deb
	@scripts/deb-test.sh build-deb

clean:
	rm -rf $(BUILD) $(WEB_BUILD) build-deb
