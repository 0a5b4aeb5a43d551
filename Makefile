# The two set-up commands: `make run` and `make test`. Both install the Debian
# packages that are missing, configure and build.

BUILD ?= build

.PHONY: all deps build run test bench fuzz sanitize clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD)

# Starts the photo stand; its settings live in $(BUILD)/pomeli.ini.
run: build
	$(BUILD)/pomeli

test: build
	@cd $(BUILD) && ctest --output-on-failure -j2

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
	rm -rf $(BUILD) build-sanitize build-fuzz
