#!/usr/bin/env python3
"""Whole-process comparison of nerro-texconv with nvcompress on one picture.

Times each command (wall clock and the child's CPU time, median of --runs),
measures the level-0 RGB RMSE of every output with one decoder
(texconv_rmse), runs the level-0 encoder benchmark (stb_dxt, libsquish,
the library's fits) and a batch of --batch copies with -j 1 and -j 2, and
prints the ratios the converter is held to.

The picture: --picture PATH (8-bit RGB, sides a multiple of 4), or by
default the astronaut photograph of Debian's python3-skimage package tiled
to 1024 x 1024 (fetched with apt-get download, tiled with ImageMagick).
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run_timed(cmd):
    """Runs cmd; returns (wall seconds, CPU seconds of the child)."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), err))
    return wall, usage.ru_utime + usage.ru_stime


def prepare_picture(work):
    cache = os.path.join(tempfile.gettempdir(), "nerro-bench-picture")
    os.makedirs(cache, exist_ok=True)
    tga = os.path.join(cache, "astronaut-1024.tga")
    if os.path.exists(tga):
        return tga
    debs = glob.glob(os.path.join(cache, "python3-skimage_*.deb"))
    if not debs:
        subprocess.run(["apt-get", "download", "python3-skimage"], cwd=cache, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        debs = glob.glob(os.path.join(cache, "python3-skimage_*.deb"))
    subprocess.run(["dpkg", "-x", debs[0], os.path.join(cache, "pkg")], check=True)
    png = glob.glob(os.path.join(cache, "pkg", "usr", "lib", "python3*", "dist-packages", "skimage", "data",
                                 "astronaut.png"))[0]
    subprocess.run(["convert", "-size", "1024x1024", "tile:" + png, "-alpha", "off", "-type", "TrueColor",
                    "-compress", "none", tga], check=True)
    return tga


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build", help="the CMake build folder (default: build)")
    ap.add_argument("--picture", help="the picture (default: the astronaut tiled to 1024 x 1024)")
    ap.add_argument("--runs", type=int, default=5, help="runs of each command (median kept)")
    ap.add_argument("--batch", type=int, default=32, help="files in the batch")
    ap.add_argument("--skip-encoders", action="store_true", help="skip the level-0 encoder benchmark")
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    texconv = os.path.join(build, "tools", "nerro-texconv", "nerro-texconv")
    rmse_tool = os.path.join(build, "bench", "texconv", "texconv_rmse")
    encoders = os.path.join(build, "bench", "texconv", "bench_texconv_texconv_bench")
    for path in (texconv, rmse_tool):
        if not os.path.exists(path):
            sys.exit("missing %s: build nerro-texconv and texconv_rmse first" % path)
    nvcompress = shutil.which("nvcompress")
    if nvcompress is None:
        sys.exit("nvcompress missing (Debian package libnvtt-bin)")

    work = tempfile.mkdtemp(prefix="nerro-texconv-bench-")
    try:
        picture = os.path.abspath(args.picture) if args.picture else prepare_picture(work)
        print("picture: %s" % picture)
        print("load average at start: %.2f %.2f %.2f (the figures are noisy when other jobs run)" % os.getloadavg())
        out = lambda name: os.path.join(work, name)
        commands = [
            ("ours, default", [texconv, picture, "-f", "DXT1", "-o", out("ours.dds")], out("ours.dds")),
            ("ours, --quality high", [texconv, picture, "-f", "DXT1", "--quality", "high", "-o", out("high.dds")],
             out("high.dds")),
            ("ours, --quality high -j 1",
             [texconv, picture, "-f", "DXT1", "--quality", "high", "-j", "1", "-o", out("high1.dds")],
             out("high1.dds")),
            ("nvcompress -nocuda -fast -bc1", [nvcompress, "-nocuda", "-fast", "-bc1", picture, out("nv.dds")],
             out("nv.dds")),
        ]
        results = {}
        print("\nwhole process, full mip chain, DXT1 (median of %d runs, the commands taking turns)" % args.runs)
        print("%-30s %10s %10s %8s" % ("", "wall s", "CPU s", "RMSE"))
        samples = {name: [] for name, _, _ in commands}
        for _ in range(args.runs):
            for name, cmd, _ in commands:
                samples[name].append(run_timed(cmd))
        for name, cmd, path in commands:
            wall = statistics.median(w for w, _ in samples[name])
            cpu = statistics.median(c for _, c in samples[name])
            rmse = float(subprocess.run([rmse_tool, picture, path], check=True, capture_output=True,
                                        text=True).stdout.split()[-1])
            results[name] = (wall, cpu, rmse)
            print("%-30s %10.3f %10.3f %8.3f" % (name, wall, cpu, rmse))

        nv = results["nvcompress -nocuda -fast -bc1"]
        ours = results["ours, default"]
        high = results["ours, --quality high"]
        print("\nratios")
        print("  default speed vs nvcompress -fast: %.1fx (wall), %.1fx (CPU)   goal >= 10x"
              % (nv[0] / ours[0], nv[1] / ours[1]))
        print("  --quality high time / nvcompress -fast: %.2f (wall), %.2f (CPU)   goal <= 1"
              % (high[0] / nv[0], high[1] / nv[1]))

        if not args.skip_encoders and os.path.exists(encoders):
            print("\nlevel 0 alone, one decoder for every RMSE (Google Benchmark)")
            env = dict(os.environ, NERRO_BENCH_PICTURE=picture)
            proc = subprocess.run([encoders, "--benchmark_counters_tabular=true"], env=env, capture_output=True,
                                  text=True)
            print(proc.stdout)
            squish_icf = None
            for line in proc.stdout.splitlines():
                if line.startswith("BM_Squish/256"):
                    squish_icf = float(line.split()[-1])
            if squish_icf:
                print("  --quality high level-0 RMSE / squish iterative cluster fit: %.4f   goal <= 1.01"
                      % (high[2] / squish_icf))

        batch_dir = out("batch")
        os.makedirs(batch_dir)
        inputs = []
        for i in range(args.batch):
            path = os.path.join(batch_dir, "p%02d.tga" % i)
            shutil.copyfile(picture, path)
            inputs.append(path)
        # -j 1 and -j 2 take turns, so that a change of load in between
        # weighs on both; the speedup is the median of the pairs' ratios.
        runs = {1: [], 2: []}
        for _ in range(max(3, args.runs // 2)):
            for jobs in (1, 2):
                dest = out("batch-out-%d" % jobs) + "/"
                os.makedirs(dest, exist_ok=True)
                runs[jobs].append(run_timed([texconv, "-q", "-f", "DXT1", "-j", str(jobs), "-o", dest] + inputs))
        times = {j: (statistics.median(w for w, _ in r), statistics.median(c for _, c in r)) for j, r in runs.items()}
        speedup = statistics.median(a[0] / b[0] for a, b in zip(runs[1], runs[2]))
        print("\nbatch of %d files, DXT1, full chain: -j 1 %.2f s, -j 2 %.2f s (wall); speedup %.2fx   goal >= 1.8x"
              % (args.batch, times[1][0], times[2][0], speedup))
        # On a loaded machine the wall-clock speedup says little; the CPU
        # time shows whether two threads cost more work than one.
        print("  CPU time: -j 1 %.2f s, -j 2 %.2f s; work per file with two threads: %.2fx that of one"
              % (times[1][1], times[2][1], times[2][1] / times[1][1]))
        print("load average at the end: %.2f %.2f %.2f" % os.getloadavg())
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
