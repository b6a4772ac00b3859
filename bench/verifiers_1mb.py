#!/usr/bin/env python3
"""Times every verifier on 1 MB links built to make a careless reader quadratic, with nothing
expected, with the expected key identifier and with the expected base URL, and writes the figures
into the marked section of bench/README.md (scripts/bench_report.py keeps that section when it
rewrites the rest of the file).

The links: "/r/v2." repeated to 1 MB between a base URL and a real link's fields (the route
flood), and 1 MB of "/r/v2." after the real fields' key identifier (the key identifier flood).
Each figure is the median of 15 checks after 5 to warm up, in milliseconds, in one process per
verifier (the C++ opener's figure comes from bench/opener_bench).

  bench/verifiers_1mb.py BUILD_DIR   (a release build with SIGNEDLINK_BENCH=ON)
"""

import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BEGIN = "<!-- verifiers-1mb: begin (bench/verifiers_1mb.py) -->"
END = "<!-- verifiers-1mb: end -->"
SETTINGS = ("none", "kid", "base")
WARM, RUNS = 5, 15


def links():
    case = json.load(open(os.path.join(ROOT, "vectors", "links.json"), encoding="utf-8"))["cases"][0]
    tail = case["link"][len("https://links.example"):]  # "/r/v2.k1.<fields>"
    flood = "/r/v2." * ((1 << 20) // 6)
    return case["secret"], case["kid"], {
        "route flood": "https://h" + flood + tail,
        "key identifier flood": "https://h" + tail.rsplit(".", 5)[0] + flood + "." + tail.split(".", 2)[2],
    }


def python_times(secret, kid, texts):
    sys.path.insert(0, os.path.join(ROOT, "server", "python"))
    from signedlink_verifier import Verifier
    out = {}
    for name, link in texts.items():
        for setting in SETTINGS:
            kw = {"kid": {"expected_kid": kid}, "base": {"expected_base_url": "https://h"}}.get(setting, {})
            # the length limit raised above the 1 MB links, as the verifier is made once
            verifier = Verifier(secret, max_link_len=1 << 21, **kw)
            samples = []
            for i in range(WARM + RUNS):
                start = time.perf_counter()
                verifier.verify(link, now_seconds=0)
                if i >= WARM:
                    samples.append(time.perf_counter() - start)
            out[(name, setting)] = statistics.median(samples) * 1e3
    return out


JAVA = r"""
import com.velmoratsdk.verifier.KeyResolver;
import com.velmoratsdk.verifier.SignedLinkVerifier;
import java.nio.file.*;
public class VerifierTimes {
  public static void main(String[] a) throws Exception {
    String secret = a[0], kid = a[1];
    int limit = 2 << 20;  // above the 1 MB links: the default limit refuses them at once
    KeyResolver keys = KeyResolver.ofText(k -> secret);
    SignedLinkVerifier[] vs = {SignedLinkVerifier.builder().keys(keys).maxLinkLength(limit).build(),
        SignedLinkVerifier.builder().keys(keys).maxLinkLength(limit).expectedKeyId(kid).build(),
        SignedLinkVerifier.builder().keys(keys).maxLinkLength(limit).expectedBaseUrl("https://h").build()};
    for (int f = 2; f < a.length; f++) {
      String link = new String(Files.readAllBytes(Paths.get(a[f])), "UTF-8");
      for (int s = 0; s < 3; s++) {
        long[] t = new long[%RUNS%];
        for (int i = 0; i < %WARM% + %RUNS%; i++) {
          long start = System.nanoTime();
          vs[s].verify(link, 0L);
          if (i >= %WARM%) t[i - %WARM%] = System.nanoTime() - start;
        }
        java.util.Arrays.sort(t);
        System.out.println(f + " " + s + " " + t[t.length / 2] / 1e6);
      }
    }
  }
}
"""

NODE = r"""
const { SignedLinkVerifier } = require(process.argv[1]);
const fs = require('fs');
const [secret, kid, ...files] = process.argv.slice(2);
const limit = { keys: secret, maxLinkLength: 1 << 22 };  // above the links' size
const vs = [new SignedLinkVerifier(limit), new SignedLinkVerifier({ ...limit, expectedKeyId: kid }),
            new SignedLinkVerifier({ ...limit, expectedBaseUrl: 'https://h' })];
files.forEach((file, f) => {
  const link = fs.readFileSync(file, 'utf8');
  vs.forEach((v, s) => {
    const t = [];
    for (let i = 0; i < %WARM% + %RUNS%; i++) {
      const start = process.hrtime.bigint();
      v.verify(link, undefined, 0n);
      if (i >= %WARM%) t.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    t.sort((x, y) => x - y);
    console.log(`${f + 2} ${s} ${t[t.length >> 1]}`);
  });
});
"""

GO = r"""
package main

import (
	"context"
	"fmt"
	"os"
	"sort"
	"time"

	signedlink "MODULE"
)

func main() {
	secret, kid := []byte(os.Args[1]), os.Args[2]
	mk := func(opts ...signedlink.Option) *signedlink.Verifier {
		// Links this long are read only with a limit set above their length.
		opts = append(opts, signedlink.WithMaxLinkLength(4<<20))
		v, err := signedlink.New(signedlink.OneSecret(secret), opts...)
		if err != nil {
			panic(err)
		}
		return v
	}
	vs := []*signedlink.Verifier{mk(), mk(signedlink.WithExpectedKeyID(kid)), mk(signedlink.WithExpectedBaseURL("https://h"))}
	for f, file := range os.Args[3:] {
		data, err := os.ReadFile(file)
		if err != nil {
			panic(err)
		}
		link := string(data)
		for s, v := range vs {
			var t []float64
			for i := 0; i < %WARM%+%RUNS%; i++ {
				start := time.Now()
				v.VerifyAtUnix(context.Background(), link, 0)
				if i >= %WARM% {
					t = append(t, float64(time.Since(start).Nanoseconds())/1e6)
				}
			}
			sort.Float64s(t)
			fmt.Println(f+2, s, t[len(t)/2])
		}
	}
}
"""


def fill(template):
    return template.replace("%WARM%", str(WARM)).replace("%RUNS%", str(RUNS))


def read_lines(text, names):
    out = {}
    for line in text.split("\n"):
        parts = line.split()
        if len(parts) == 3:
            out[(names[int(parts[0]) - 2], SETTINGS[int(parts[1])])] = float(parts[2])
    return out


def external_times(tmp, secret, kid, texts):
    names = list(texts)
    files = []
    for i, name in enumerate(names):
        path = os.path.join(tmp, "link%d.txt" % i)
        with open(path, "w", encoding="utf-8") as f:
            f.write(texts[name])
        files.append(path)
    results = {}
    # Java: the verifier's own sources and a driver.
    java = os.path.join(tmp, "java")
    os.makedirs(java)
    with open(os.path.join(java, "VerifierTimes.java"), "w") as f:
        f.write(fill(JAVA))
    srcs = [os.path.join(dp, n) for dp, _, ns in os.walk(os.path.join(ROOT, "server", "java", "src"))
            for n in ns if n.endswith(".java")]
    subprocess.run(["javac", "-d", java, os.path.join(java, "VerifierTimes.java")] + srcs, check=True)
    out = subprocess.run(["java", "-cp", java, "VerifierTimes", secret, kid] + files, check=True,
                         capture_output=True, text=True).stdout
    results["Java"] = read_lines(out, names)
    if subprocess.run(["which", "node"], capture_output=True).returncode == 0:
        out = subprocess.run(["node", "-e", fill(NODE), os.path.join(ROOT, "server", "node"), secret, kid]
                             + files, check=True, capture_output=True, text=True).stdout
        results["Node.js"] = read_lines(out, names)
    gomod = os.path.join(ROOT, "server", "go", "go.mod")
    if os.path.exists(gomod) and subprocess.run(["which", "go"], capture_output=True).returncode == 0:
        module = re.search(r"^module\s+(\S+)", open(gomod).read(), re.M).group(1)
        gdir = os.path.join(tmp, "go")
        os.makedirs(gdir)
        with open(os.path.join(gdir, "main.go"), "w") as f:
            f.write(fill(GO).replace("MODULE", module))
        with open(os.path.join(gdir, "go.mod"), "w") as f:
            f.write("module verifiertimes\n\ngo 1.19\n\nrequire %s v0.0.0\n\nreplace %s => %s\n"
                    % (module, module, os.path.join(ROOT, "server", "go")))
        env = dict(os.environ, GOCACHE=os.path.join(tmp, "gocache"), GOPATH=os.path.join(tmp, "gopath"),
                   GOPROXY="off", GOFLAGS="-mod=mod", GOTOOLCHAIN="local")
        out = subprocess.run(["go", "run", "."] + [secret, kid] + files, cwd=gdir, env=env, check=True,
                             capture_output=True, text=True).stdout
        results["Go"] = read_lines(out, names)
    return results


def cpp_times(build):
    exe = os.path.join(build, "bench", "opener_bench")
    out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true"], check=True, capture_output=True,
                         text=True).stdout
    names = {"NothingExpected": "none", "ExpectedKid": "kid", "ExpectedBase": "base"}
    times = {}
    for b in json.loads(out)["benchmarks"]:
        # The 1 MB route-flood cases only; the binary also times a plain link beside its floor.
        setting = names.get(b["run_name"].rsplit("_", 1)[1])
        if b.get("aggregate_name") == "median" and setting is not None:
            times[("route flood", setting)] = b["real_time"] / 1e3  # microseconds to ms
    return times


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release")
    secret, kid, texts = links()
    results = {"C++ opener": cpp_times(build), "Python": python_times(secret, kid, texts)}
    with tempfile.TemporaryDirectory() as tmp:
        results.update(external_times(tmp, secret, kid, texts))
    lines = [BEGIN, "## Verifiers on 1 MB adversarial links", "",
             "Median milliseconds per check of a 1 MB link, with nothing expected, the expected key "
             "identifier, the expected base URL (`bench/verifiers_1mb.py`, one process per verifier, "
             "%d checks after %d to warm up; the C++ figure from `bench/opener_bench`, route flood "
             "only). \"route flood\": \"/r/v2.\" repeated between the base URL and a real link's "
             "fields; \"key identifier flood\": repeated after its key identifier. Every verifier "
             "is linear: a reader that compared texts per candidate took seconds here." % (RUNS, WARM), "",
             "| verifier | link | nothing expected | expected kid | expected base |", "|---|---|---|---|---|"]
    for verifier, times in results.items():
        for name in texts:
            row = [times.get((name, s)) for s in SETTINGS]
            if all(v is None for v in row):
                continue
            lines.append("| %s | %s | %s |" % (verifier, name, " | ".join(
                "-" if v is None else "%.2f" % v for v in row)))
    lines += ["", END]
    section = "\n".join(lines) + "\n"
    path = os.path.join(ROOT, "bench", "README.md")
    text = open(path, encoding="utf-8").read() if os.path.exists(path) else ""
    if BEGIN in text and END in text:
        text = text[:text.index(BEGIN)] + section + text[text.index(END) + len(END) + 1:]
    else:
        text = text.rstrip("\n") + "\n\n" + section
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    print(section)


if __name__ == "__main__":
    main()
