# Draws docs/benchmark.png from a results file of bench/run.sh (set, n, command, median_s, tab
# separated): the warm scan's time per file against the number of files; bomscan on every core
# and on two against the floor and the parallel floor, with io_uring allowed and refused; and the
# cold-disk and FUSE runs as ratios to the floor; and the sizes users have, quiet and busy.
#   gnuplot -e "data='bench/results.tsv'; output='docs/benchmark.png'; machine='...'" bench/plot.gp
set terminal pngcairo size 2000,600 font "sans,11"
set output output
set datafile separator "\t"

# One colour and one point per program, the same in both panels; the floor is the black dashes
# that the others are measured against.
array names[7] = ["bomscan", "sequential", "floor", "32 threads", "python", "dos2unix", "file"]
array colours[7] = ["#0050c8", "#e07000", "#000000", "#7a3db8", "#1a9641", "#b8860b", "#c0282d"]
array points[7] = [7, 5, 0, 9, 13, 11, 4]
array shown[7] = ["bomscan", "bomscan, one file at a time", "floor: a bare C loop, one at a time", \
                  "32 threads of the floor, unordered", "python os.scandir", "dos2unix -i", "file"]
rows(set, name) = sprintf("< awk -F'\t' '$1 == \"%s\" && $3 == \"%s\"' '%s'", set, name, data)

set multiplot layout 1, 4 title sprintf("bomscan against the floor and other tools, %s; lower is better", machine)

set title "Warm, on tmpfs: time per file"
set bmargin 4.5
set logscale xy
set xrange [1000:1000000]
set yrange [1:1000]
set format x "%.0s%c"
set format y "%.0s%c"
set xtics ("1k" 1000, "10k" 10000, "100k" 100000, "1M" 1000000)
set ytics ("1 µs" 1, "10 µs" 10, "100 µs" 100, "1 ms" 1000)
set mytics 10
set xlabel "files in the directory"
set ylabel "time per file"
set grid xtics ytics
set key top right font ",10" spacing 1.1
warm(i) = rows("tmpfs", names[i])
set style line 1 linewidth 3 linecolor rgb colours[1] pointtype points[1] pointsize 1.2
set style line 2 linewidth 2 linecolor rgb colours[2] pointtype points[2] pointsize 1.2
set style line 3 linewidth 2 dashtype 2 linecolor rgb colours[3] pointtype points[3] pointsize 1.2
set style line 5 linewidth 2 linecolor rgb colours[5] pointtype points[5] pointsize 1.2
set style line 6 linewidth 2 linecolor rgb colours[6] pointtype points[6] pointsize 1.2
set style line 7 linewidth 2 linecolor rgb colours[7] pointtype points[7] pointsize 1.2
plot for [i in "1 2 3 5 6 7"] warm(int(i)) using 2:($4 * 1e6 / $2) \
  with linespoints linestyle int(i) title shown[int(i)]

set title "Warm, on tmpfs: every core and two, against the floor"
set logscale x
unset logscale y
set xrange [250:120000]
set yrange [0:1.4]
set xtics ("300" 300, "1k" 1000, "4.6k" 4613, "10k" 10000, "100k" 100000)
set ytics 0.2
set format y "%.1f×"
set ylabel "time ÷ the floor's time"
set mytics 1
# The names of the "cores" rows: bomscan on every core, held to two, and the parallel floor.
array core_names[3] = ["bomscan", "bomscan, 2 cores", "32 threads"]
array core_shown[3] = ["bomscan, every core", "bomscan, 2 cores", "32 threads of the floor, unordered"]
array core_colours[3] = ["#0050c8", "#5aa0ff", "#7a3db8"]
core(i) = sprintf("< awk -F'\t' '$1 == \"cores\" {t[$2 \" \" $3] = $4; n[$2] = 1} END {for (k in n) print k \"\t\" t[k \" %s\"] / t[k \" floor\"]}' '%s' | sort -n", core_names[i], data)
# The same with io_uring refused, each against the floor under the same filter, started the
# same way.
array refused_names[2] = ["bomscan", "bomscan, 2 cores"]
array refused_shown[2] = ["bomscan, io\\_uring refused, every core", \
                          "bomscan, io\\_uring refused, 2 cores"]
array refused_floors[2] = ["floor", "floor, 2 cores"]
array refused_colours[2] = ["#c0282d", "#f08080"]
refused(i) = sprintf("< awk -F'\t' '$1 == \"refused\" && $2 >= 300 {t[$2 \" \" $3] = $4; n[$2] = 1} END {for (k in n) print k \"\t\" t[k \" %s\"] / t[k \" %s\"]}' '%s' | sort -n", refused_names[i], refused_floors[i], data)
plot for [i = 1:3] core(i) using 1:2 with linespoints linewidth (i == 1 ? 3 : 2) \
       linecolor rgb core_colours[i] pointtype 7 pointsize 1.1 title core_shown[i], \
     for [i = 1:2] refused(i) using 1:2 with linespoints linewidth 2 dashtype 3 \
       linecolor rgb refused_colours[i] pointtype 5 pointsize 1.1 title refused_shown[i], \
     1 with lines dashtype 2 linewidth 2 linecolor rgb "#000000" title "floor"

set title "Where opens wait: time of the run against the floor"
unset logscale
unset mytics
set xrange [-0.55:1.55]
set yrange [0:1.5]
set format y "%.1f×"
set ytics 0.2
set xtics ("20,000 files on ext4,\nthe page cache dropped" 0, "1,000 files on FUSE,\n10 ms an open" 1)
set xlabel ""
set bmargin 4.5
set ylabel "time ÷ the floor's time"
set grid noxtics ytics
set style fill solid 0.85 border -1
set boxwidth 0.15
set key top right font ",10" spacing 1.1
# The bars of each run side by side, in the order of names and bomscan with io_uring refused
# last; the floor's bar is 1.
offset(i) = -0.32 + 0.16 * (i - 1)
array bar_names[5] = ["bomscan", "sequential", "floor", "32 threads", "bomscan, io_uring refused"]
array bar_colours[5] = ["#0050c8", "#e07000", "#000000", "#7a3db8", "#c0282d"]
array bar_shown[5] = ["bomscan", "bomscan, one file at a time", "floor: a bare C loop, one at a time", \
                      "32 threads of the floor, unordered", "bomscan, io\\_uring refused"]
fuse_bar(i) = (i == 4 ? 5 : i)
ratios(set) = sprintf("< awk -F'\t' '$1 == \"%s\" {t[$3] = $4} END {for (c in t) print c \"\t\" t[c] / t[\"floor\"]}' '%s'", set, data)
plot for [i = 1:5] ratios("cold") using (strcol(1) eq bar_names[i] ? offset(i) : NaN):2 \
       with boxes linecolor rgb bar_colours[i] title bar_shown[i], \
     for [i = 1:5] ratios("cold") using (strcol(1) eq bar_names[i] ? offset(i) : NaN):2:(sprintf("%.2f×", $2)) \
       with labels offset 0, 0.7 font ",9" notitle, \
     for [i = 1:4] ratios("fuse") using (strcol(1) eq bar_names[fuse_bar(i)] ? 1 + offset(fuse_bar(i)) : NaN):2 \
       with boxes linecolor rgb bar_colours[fuse_bar(i)] notitle, \
     for [i = 1:4] ratios("fuse") using (strcol(1) eq bar_names[fuse_bar(i)] ? 1 + offset(fuse_bar(i)) : NaN):2:(sprintf($2 < 0.1 ? "%.3f×" : "%.2f×", $2)) \
       with labels offset 0, 0.7 font ",9" notitle
set title "The sizes users have: time against the floor, interleaved"
unset style
set xrange [-0.3:7.3]
set yrange [0:1.4]
set xtics ("0" 0, "10" 1, "100" 2, "300" 3, "1k" 4, "4.6k" 5, "20k" 6, "100k" 7)
set xlabel "files in the directory"
set grid xtics ytics
set key bottom left font ",10" spacing 1.1
# Each set's ratio, in the order of the sizes, whose place gives the x.
array user_sets[4] = ["users-quiet-0", "users-quiet-200", "users-busy-0", "users-busy-200"]
array user_shown[4] = ["quiet, one run after another", "quiet, 200 ms apart", \
                       "busy, one run after another", "busy, 200 ms apart"]
array user_colours[4] = ["#0050c8", "#5aa0ff", "#c0282d", "#f08080"]
users(set, name) = sprintf("< awk -F'\t' '$1 == \"%s\" {t[$2 \" \" $3] = $4; n[$2] = 1} END {for (k in n) print k \"\t\" t[k \" %s\"] / t[k \" floor\"]}' '%s' | sort -n", set, name, data)
plot for [i = 1:4] users(user_sets[i], "bomscan") using 0:2 with linespoints \
       linewidth (i == 1 ? 3 : 2) linecolor rgb user_colours[i] pointtype 7 pointsize 1.1 \
       title "bomscan, ".user_shown[i], \
     users("users-quiet-0", "sequential") using 0:2 with linespoints linewidth 2 \
       linecolor rgb "#e07000" pointtype 5 pointsize 1.1 title "one file at a time, quiet", \
     1 with lines dashtype 2 linewidth 2 linecolor rgb "#000000" title "floor"
unset multiplot
