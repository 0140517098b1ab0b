# Many files: "-compress" and "-decompress" of a mask over 200 files of 100 KB to
# 2 MB (slices of the compressible corpus files: code, text, records, texture,
# mesh), with QUARVEL_THREADS=1 against the default (every processor). Runs
# alternate one thread / all threads on fresh copies, five pairs each; medians of
# wall time, the largest peak resident set. The target is for two processors.
progress "many files: 200 files of 100 KB - 2 MB"
corpus="$BENCH_DIR/corpus"
[ -f "$corpus/texture" ] || { mkdir -p "$corpus" && "$BENCH_BUILD/bench/codec_bench" --write-corpus="$corpus"; }
quarvel=$(realpath "$BENCH_BUILD/quarvel")
many="$BENCH_DIR/many"
mkdir -p "$many/plain" "$many/run"
kinds=(code text records texture mesh)
# Sizes spread evenly over 100 KB .. 2 MB in a fixed pseudo-random order.
awk 'BEGIN { x = 17; for (k = 0; k < 200; ++k) { x = (x * 1103515245 + 12345) % 2147483648;
               printf "%d %d %d\n", k, 100000 + x % 1900001, int(x / 7) % 4000000 } }' |
  while read -r k size offset; do
    source_file="$corpus/${kinds[k % 5]}"
    dd if="$source_file" of="$many/plain/f$(printf %03d "$k").bin" bs=1M iflag=skip_bytes,count_bytes \
      skip="$offset" count="$size" status=none
  done
total=$(du -sb "$many/plain" | cut -f1)
# The compressed copies that "-decompress" starts from.
cp -r "$many/plain" "$many/packed"
(cd "$many/run" && QUARVEL_THREADS=1 "$quarvel" -compress "$many/packed/*.bin" > /dev/null)

# Prints "<ms> <peak KiB>" of one run on a fresh copy of $2 with QUARVEL_THREADS=$3
# ("" for the default).
one_run() {
  local op=$1 from=$2 threads=$3
  rm -rf "$many/work" && sync && cp -r "$many/$from" "$many/work"
  # The copy's write-back, and the freeing of the last run's files (on a volume
  # with online discard it goes on after the sync), would otherwise land in the
  # measured run's flushes.
  sync
  sleep 2
  cd "$many/run"
  if [ -n "$threads" ]; then
    QUARVEL_THREADS=$threads measure "$quarvel" "$op" "$many/work/*.bin"
  else
    (unset QUARVEL_THREADS && measure "$quarvel" "$op" "$many/work/*.bin")
  fi
  cd - > /dev/null
}

cores=$(nproc)
for op in -compress -decompress; do
  case $op in -compress) from=plain ;; -decompress) from=packed ;; esac
  progress "many files: $op"
  : > "$many/one"
  : > "$many/all"
  for _ in 1 2 3 4 5; do
    one_run "$op" "$from" 1 >> "$many/one"
    one_run "$op" "$from" "" >> "$many/all"
  done
  t1=$(awk '{ print $1 }' "$many/one" | median)
  tn=$(awk '{ print $1 }' "$many/all" | median)
  p1=$(awk '$2 > m { m = $2 } END { print m }' "$many/one")
  pn=$(awk '$2 > m { m = $2 } END { print m }' "$many/all")
  r=$(ratio "$tn" "$t1")
  row "$op 200 files ($(mib $((total / 1024))) total), $cores cores" \
    "$tn ms, peak $(mib "$pn")" "1 thread: $t1 ms, peak $(mib "$p1")" "$r" "<= 0.6 on 2 cores" \
    "$(verdict "$r" "<=" 0.6)"
done
rm -rf "$many"
