# The table of scripts/arm-bench, from the bench's stage list (tab-separated: name,
# frame, pixels, bytes read, bytes written, kind, peer, note, pooled; "-" for none) and
# the counter's output of each run. In counts (the bench against Debian's OpenCV):
# KEY.setup (the set-up alone, subtracted from every run of the stage), KEY for a stage
# on the calling thread, KEY.1 to KEY.3 (three runs) and KEY.inorder (the same
# pipelines in order on the calling thread) for a stage on the pool. In neon (the
# bench against the NEON OpenCV): KEY.setup and KEY, or KEY.inorder for a stage on
# the pool, for the OpenCV rows and ours.
# Variables: counts, neon (the directories of the runs), date, load.
BEGIN { FS = "\t" }

function key(s) { gsub(/[^A-Za-z0-9_.-]/, "_", s); return s }

# arr["total"] and arr[thread] of one run; false when there is no such run.
function readRun(file, arr,   line, f, found) {
  delete arr
  found = 0
  while ((getline line < file) > 0) {
    split(line, f, " ")
    if (f[1] == "insns") { arr["total"] = f[3]; found = 1 }
    if (f[1] == "thread") arr[f[2]] = f[3]
  }
  close(file)
  return found
}

# res["total"] and res["busiest"] of run k less its set-up run s; false when k is missing.
function measure(k, s, res,   full, setup, t, d, best) {
  delete res
  if (!readRun(k, full)) return 0
  readRun(s, setup)
  res["total"] = full["total"] - setup["total"]
  best = 0
  for (t in full) {
    if (t == "total") continue
    d = full[t] - ((t in setup) ? setup[t] : 0)
    if (d > best) best = d
  }
  res["busiest"] = best
  return 1
}

function perPixel(v, px) { return px > 0 ? v / px : 0 }
function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
function orDash(v, f) { return v == "" ? "-" : sprintf(f, v) }

{
  n = NR
  name[n] = $1; frame[n] = $2; pixels[n] = $3; kind[n] = $6; pooled[n] = $9
  peer[n] = $7 == "-" ? "" : $7
  note[n] = $8 == "-" ? "" : $8
  row[$1] = n
  k = key($1)
  setup = counts "/" k ".setup"
  if ($9 == 1) {
    # The median of the three runs on the pool, its busiest thread with it.
    for (pass = 1; pass <= 3; ++pass) {
      measure(counts "/" k "." pass, setup, m)
      runTotal[pass] = m["total"]; runBusiest[pass] = m["busiest"]
    }
    lo = runTotal[1]; hi = runTotal[1]
    for (pass = 2; pass <= 3; ++pass) {
      if (runTotal[pass] < lo) lo = runTotal[pass]
      if (runTotal[pass] > hi) hi = runTotal[pass]
    }
    median = runTotal[1] + runTotal[2] + runTotal[3] - lo - hi
    for (mid = 1; runTotal[mid] != median; ++mid) continue
    total[n] = runTotal[mid]; busiest[n] = runBusiest[mid]
    measure(counts "/" k ".inorder", setup, m)
    inOrder[n] = m["total"]
    steady[n] = inOrder[n]
  } else {
    measure(counts "/" k, setup, m)
    total[n] = m["total"]; busiest[n] = m["busiest"]
    steady[n] = total[n]
  }
  neonRun = neon "/" k ($9 == 1 ? ".inorder" : "")
  if (measure(neonRun, neon "/" k ".setup", m)) neonTotal[n] = m["total"]
  # A stage that only computes from a few points has no floor.
  if ($6 == "ours" && $4 + $5 > 0) {
    measure(counts "/floor-" $4 "-" $5, counts "/floor-" $4 "-" $5 ".setup", m)
    floorTotal[n] = m["total"]
  }
}

END {
  printf "ARM instructions of the armv7-a NEON build, counted under qemu-arm on %s; load\n", date
  printf "average when the runs on the pool began: %s. Instruction counts, not cycles: memory\n", load
  printf "stalls and the cost of slow instructions are not in them. Per pixel of the frame named.\n"
  printf "insn/px: for a stage on the pool the median of three runs, whose threads claim, wait\n"
  printf "and wake more often on a busy machine: these need a quiet one (load average near 0).\n"
  printf "in order: the same pipelines in order on the calling thread, which does not vary.\n"
  printf "busiest: the busiest thread's share. x floor: against NEON loads and stores of the\n"
  printf "bytes the stage must read and write. cv NEON: ours with the library linked against\n"
  printf "the NEON OpenCV, where that differs by more than 2%% (in order for a stage on the pool).\n"
  printf "x NEON: ours (its cv NEON figure where there is one) / the NEON peer: libyuv, or\n"
  printf "OpenCV built with NEON from Debian's source (no Carotene HAL: Debian's source has no\n"
  printf "3rdparty tree). x scalar: ours / Debian's armhf OpenCV, which has no NEON code.\n\n"
  format = "%-40s %-9s %8s %8s %7s %7s %7s %6s %8s  %s\n"
  printf format, "stage", "frame", "insn/px", "in order", "busiest", "x floor", "cv NEON", "x NEON",
         "x scalar", "peer"
  for (i = 1; i <= n; ++i) {
    if (kind[i] != "ours") continue
    px = pixels[i]
    r = ((i in neonTotal) && steady[i] > 0) ? neonTotal[i] / steady[i] : 1
    cv = (r > 1.02 || r < 0.98) ? perPixel(neonTotal[i], px) : ""
    withNeon = cv == "" ? total[i] : neonTotal[i]
    xn = "-"; xs = "-"; pn = ""
    if (peer[i] in row) {
      j = row[peer[i]]
      pn = peer[i]
      if (kind[j] == "peer-neon") xn = ratio(withNeon, total[j])
      if (kind[j] == "peer-scalar") {
        xs = ratio(total[i], total[j])
        if (j in neonTotal) xn = ratio(withNeon, neonTotal[j])
      }
    }
    xf = (i in floorTotal) ? sprintf("%.1f", total[i] / floorTotal[i]) : "-"
    printf format, name[i], frame[i], sprintf("%.2f", perPixel(total[i], px)),
           (i in inOrder) ? sprintf("%.2f", perPixel(inOrder[i], px)) : "-",
           sprintf("%.2f", perPixel(busiest[i], px)), xf, orDash(cv, "%.2f"), xn, xs, pn
  }
  b = row["velora_burst/4000x3000"]; p = row["velora_process/4000x3000"]
  if (b && p) {
    printf "%-40s %-9s %8.2f %8.2f\n", "5 alignments (burst - process)", frame[b],
           perPixel(total[b] - total[p], pixels[b]), perPixel(inOrder[b] - inOrder[p], pixels[b])
    printf "\nThe 4000x3000 burst of 6 (5 alignments and velora_process): %.0f M instructions,\n", total[b] / 1e6
    printf "%.0f per output pixel.\n", perPixel(total[b], pixels[b])
  }
  # The peers on their NEON path beside their scalar one: libyuv's C path, and
  # Debian's armhf OpenCV beside the NEON build.
  printf "\n%-48s %-9s %11s %13s %10s  %s\n", "peer", "frame", "NEON insn/px", "scalar insn/px",
         "scalar/NEON", "note"
  for (i = 1; i <= n; ++i) {
    if (kind[i] == "ours" || kind[i] == "peer-c") continue
    px = pixels[i]
    if (kind[i] == "peer-neon") {
      c = name[i]
      sub(/^libyuv:/, "libyuv-c:", c)
      vn = total[i]; vs = (c in row) ? total[row[c]] : ""
    } else {
      vn = (i in neonTotal) ? neonTotal[i] : ""; vs = total[i]
    }
    printf "%-48s %-9s %11s %13s %10s  %s\n", name[i], frame[i],
           vn == "" ? "-" : sprintf("%.2f", perPixel(vn, px)),
           vs == "" ? "-" : sprintf("%.2f", perPixel(vs, px)), (vn != "" && vs != "") ? ratio(vs, vn) : "-",
           note[i]
  }
}
