# make        installs what is missing, builds build/bin/varnodel.exe (and what the tests run)
# make run    installs what is missing, builds, and starts Varnodel under Wine
# make test   installs what is missing, builds, and runs every test
# make bench  runs the benchmarks
# make dist   installs what is missing, builds, and writes the release zips and SHA256SUMS to dist/
.PHONY: all build deps run test bench dist clean

all: build

build: deps
	scripts/build.sh

deps:
	scripts/install-deps.sh

run: deps
	scripts/run.sh

test: deps
	scripts/test.sh

bench: deps
	scripts/bench.sh

dist: deps
	scripts/dist.sh

clean:
	rm -rf build dist
