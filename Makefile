# make build  - Release build; programs land in build/bin/
# make test   - build, then run every test
# make demo   - build, then convert the demo song to demo.raw
# make install PREFIX=/usr/local DESTDIR= - build, then install the programs,
#              libquibel.so and libquibel.a, the header, the pkg-config and
#              CMake package files, the man pages and the GStreamer plugin
# make web    - the library in WebAssembly, its JavaScript module and the page,
#              in build/web/ (emscripten)
# make web-test  - build and web, then the web build's tests (node, headless Chromium)
# make web-serve - web, then serve build/web/ on http://localhost:$(WEB_PORT)/
BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=
WEB_PORT ?= 8000

PACKAGES = cmake g++ make pkg-config libgtest-dev libbenchmark-dev libz80ex-dev \
           libsdl2-dev libarchive-dev lhasa clang libclang-rt-14-dev \
           libsndfile1-dev nlohmann-json3-dev \
           libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev \
           gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps \
           gstreamer1.0-plugins-bad python3-gi gir1.2-gstreamer-1.0 \
           python3-numpy python3-pytest python3-soundfile python3-matplotlib python3-pip \
           emscripten nodejs chromium chromium-driver python3-selenium

.PHONY: build test demo deps clean install web web-test web-serve

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing: $$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "Missing packages; run: sudo apt-get install -y $$missing"; exit 1; \
	  fi; \
	fi

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

demo: build
	$(BUILD_DIR)/bin/quibel_converter examples/demo.psg demo.raw
	@echo
	@echo "Wrote demo.raw (44100 Hz, 16-bit stereo). Listen with:"
	@echo "  aplay -f S16_LE -c 2 -r 44100 demo.raw"
	@echo "or make a WAV file with:"
	@echo "  sox -t raw -r 44100 -e signed -b 16 -c 2 demo.raw demo.wav"

# Debian's emcc finds its JavaScript parser (node-acorn) through NODE_PATH when
# node is not Debian's own.
WEB_ENV = NODE_PATH=/usr/share/nodejs
web: deps
	$(WEB_ENV) emcmake cmake -S web -B $(BUILD_DIR)/web-build -DCMAKE_BUILD_TYPE=Release \
	  -DQUIBEL_WEB_OUT=$(abspath $(BUILD_DIR))/web -DQUIBEL_NATIVE_BIN_DIR=$(abspath $(BUILD_DIR))/bin
	$(WEB_ENV) cmake --build $(BUILD_DIR)/web-build -j $(JOBS)

web-test: build web
	cd $(BUILD_DIR)/web-build && ctest --output-on-failure

web-serve: web
	python3 -m http.server --bind 127.0.0.1 --directory $(BUILD_DIR)/web $(WEB_PORT)

clean:
	rm -rf $(BUILD_DIR)
