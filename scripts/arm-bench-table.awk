# The table of scripts/arm-bench, from the bench's stage list (tab-separated: name,
# frame, pixels, bytes read, bytes written, kind, peer, note, pooled; "-" for none) and
# the counter's output of each run: counts/KEY, counts/KEY.setup (the set-up alone)
# and, for stages on the pool, counts/KEY.inorder (the same pipelines in order on the
# calling thread). A stage's count is its run less its set-up, in total and for the
# busiest thread (thread by thread).
# Variables: counts (the directory of the runs), date.
BEGIN { FS = "\t" }

function key(s) { gsub(/[^A-Za-z0-9_.-]/, "_", s); return s }

# arr["total"] and arr[thread] of one run.
function load(file, arr,   line, f) {
  delete arr
  while ((getline line < file) > 0) {
    split(line, f, " ")
    if (f[1] == "insns") arr["total"] = f[3]
    if (f[1] == "thread") arr[f[2]] = f[3]
  }
  close(file)
}

# res["total"] and res["busiest"] of run k less its set-up run s.
function measure(k, s, res,   full, setup, t, d, best) {
  load(counts "/" k, full)
  load(counts "/" s, setup)
  res["total"] = full["total"] - setup["total"]
  best = 0
  for (t in full) {
    if (t == "total") continue
    d = full[t] - ((t in setup) ? setup[t] : 0)
    if (d > best) best = d
  }
  res["busiest"] = best
  res["caller"] = full[0] - setup[0]
}

function perPixel(v, px) { return px > 0 ? v / px : 0 }
function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
function shown(i) { return name[i] (kind[i] == "peer-scalar" ? " (scalar)" : "") }

{
  n = NR
  name[n] = $1; frame[n] = $2; pixels[n] = $3; kind[n] = $6
  peer[n] = $7 == "-" ? "" : $7
  note[n] = $8 == "-" ? "" : $8
  row[$1] = n
  k = key($1)
  measure(k, k ".setup", m)
  total[n] = m["total"]; busiest[n] = m["busiest"]; caller[n] = m["caller"]
  # A stage that only computes from a few points has no floor.
  if ($6 == "ours" && $4 + $5 > 0) {
    measure("floor-" $4 "-" $5, "floor-" $4 "-" $5 ".setup", m)
    floorTotal[n] = m["total"]
  }
  if ($9 == 1) {
    measure(k ".inorder", k ".setup", m)
    inOrder[n] = m["total"]
  }
}

END {
  printf "ARM instructions of the armv7-a NEON build, counted under qemu-arm, %s.\n", date
  printf "Instruction counts, not cycles: memory stalls and the cost of slow instructions\n"
  printf "are not in them. Per pixel of the frame named. busiest: the busiest thread's share\n"
  printf "(on the pool it follows qemu's timing as much as the work). x floor: against NEON\n"
  printf "loads and stores of the bytes the stage must read and write. pool/1: the pool run\n"
  printf "against the same pipelines in order on one thread (the pool's own cost). x peer:\n"
  printf "ours / the peer's (scalar: Debian's armhf OpenCV, which has no NEON code).\n\n"
  printf "%-36s %-9s %9s %8s %8s %7s %7s  %s\n", "stage", "frame", "insn/px", "busiest", "x floor",
         "pool/1", "x peer", "peer"
  for (i = 1; i <= n; ++i) {
    if (kind[i] != "ours") continue
    # One call: the calling thread's count, without the pool threads' start,
    # which varies with qemu's timing by thousands.
    if (frame[i] == "-") {
      printf "%-36s %-9s %9s %8s %8s %7s %7s  %s\n", name[i], "-", sprintf("%d", caller[i]), "", "", "",
             "", "instructions, " note[i]
      continue
    }
    xp = "-"; pn = ""
    if (peer[i] in row) {
      j = row[peer[i]]
      xp = ratio(total[i], total[j])
      pn = shown(j)
    }
    xf = (i in floorTotal) ? sprintf("%.1f", total[i] / floorTotal[i]) : "-"
    printf "%-36s %-9s %9.2f %8.2f %8s %7s %7s  %s\n", name[i], frame[i], perPixel(total[i], pixels[i]),
           perPixel(busiest[i], pixels[i]), xf, (i in inOrder) ? ratio(total[i], inOrder[i]) : "-",
           xp, pn
  }
  b = row["velora_burst/4000x3000"]; p = row["velora_process/4000x3000"]
  if (b && p) {
    printf "%-36s %-9s %9.2f\n", "5 alignments (burst - process)", frame[b],
           perPixel(total[b] - total[p], pixels[b])
    printf "\nThe 4000x3000 burst of 6 (5 alignments and velora_process): %.0f M instructions,\n", total[b] / 1e6
    printf "%.0f per output pixel.\n", perPixel(total[b], pixels[b])
  }
  printf "\n%-48s %-9s %9s %9s %7s  %s\n", "peer", "frame", "insn/px", "C insn/px", "C/NEON", "note"
  for (i = 1; i <= n; ++i) {
    if (kind[i] == "ours" || kind[i] == "peer-c") continue
    c = name[i]
    sub(/^libyuv:/, "libyuv-c:", c)
    cpx = "-"; cr = "-"
    if (kind[i] == "peer-neon" && (c in row)) {
      cpx = sprintf("%.2f", perPixel(total[row[c]], pixels[i]))
      cr = ratio(total[row[c]], total[i])
    }
    printf "%-48s %-9s %9.2f %9s %7s  %s\n", shown(i), frame[i], perPixel(total[i], pixels[i]), cpx, cr, note[i]
  }
}
