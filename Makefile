# The two set-up commands: `make run` and `make test`. Both install the Debian
# packages that are missing, configure and build: `make run` only what the
# program needs, `make test` everything. `make` builds the programs alone, and
# `make install` (after `make`, with sudo where PREFIX needs it) installs them.

BUILD ?= build
PACKAGE_BUILD ?= build-package
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps deps-run deps-package build configure-program programs run test install package bench fuzz \
	sanitize clean

all: programs

deps:
	@scripts/install-deps.sh

deps-run:
	@scripts/install-deps.sh run

deps-package:
	@scripts/install-deps.sh package

# Everything: the programs, the tests and the benchmarks.
build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DDOV_TESTS=ON >/dev/null
	@cmake --build $(BUILD)

# For the programs alone: a new build folder is configured without the tests
# (and without their packages); one that exists is left as it is (ninja
# configures it again when the CMake files change).
configure-program: deps-run
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -G Ninja -DDOV_TESTS=OFF >/dev/null

# What `make install` installs.
programs: configure-program
	@cmake --build $(BUILD) --target pomeli picture-tool man_pages

# Builds the photo stand alone and starts it; its settings live in
# $(BUILD)/pomeli.ini.
run: configure-program
	@cmake --build $(BUILD) --target pomeli
	$(BUILD)/pomeli

test: build
	@cd $(BUILD) && ctest --output-on-failure -j2

# Installs the programs, the desktop entry, the icons, the metainfo and the
# manual pages below PREFIX (inside DESTDIR when given).
install: programs
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# A Debian package of the same files below /usr, built in a folder of its own.
package: deps-package
	@cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOV_TESTS=OFF >/dev/null
	@cmake --build $(PACKAGE_BUILD)
	@cd $(PACKAGE_BUILD) && cpack

bench: build
	@for b in $(BUILD)/bench/*_bench; do $$b; done

fuzz: deps
	@scripts/fuzz.sh $(SECONDS)

# Everything built and tested with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	@cmake -S . -B build-sanitize -G Ninja -DDOV_SANITIZE=ON >/dev/null
	@cmake --build build-sanitize
	@# Qt's own list filtering frees with a size the sanitizer misreads, and
	@# D-Bus keeps a buffer to the end: neither is ours.
	@cd build-sanitize && ASAN_OPTIONS=alloc_dealloc_mismatch=0 LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp \
	  ctest --output-on-failure -j2 -LE fuzz

clean:
	rm -rf $(BUILD) $(PACKAGE_BUILD) build-sanitize build-fuzz
