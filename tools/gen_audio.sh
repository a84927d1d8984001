#!/bin/sh
# gen_audio.sh: makes the prompts, tones and music on hold that ship with
# the program, into a folder that the program data file is written from.
#
#   gen_audio.sh <prompt list> <language> <tone plans> <output folder> <espeak-ng> <sox>
#
# Every file is 8 kHz, mono, 16-bit PCM WAV, the form the media side plays
# without converting. The prompt list gives one prompt a line (the name, a
# blank, the words), spoken by espeak-ng into audio_<language>/<name>.wav;
# the tone plans one tone a line (language, name, frequencies, cadence),
# made by sox into audio_<language>/<name>.wav (the language "moh" is the
# music folder, which holds the signals: the beep before a recording, the
# fax tones, gongs and chimes); the three music-on-hold files are short
# melodies made by sox into audio_moh/moh.wav, moh2.wav and moh3.wav.
# Nothing is downloaded.
set -eu

if [ $# -ne 6 ]; then
    echo "usage: gen_audio.sh <prompt list> <language> <tone plans> <output folder> <espeak-ng> <sox>" >&2
    exit 2
fi
prompts=$1
language=$2
tones=$3
out=$4
espeak=$5
sox=$6

# The build checks for both programs; a run by hand says the same.
for tool in "$espeak:espeak-ng" "$sox:sox"; do
    path=${tool%:*}
    package=${tool##*:}
    if ! command -v "$path" >/dev/null 2>&1; then
        echo "gen_audio.sh: $path is missing: install the Debian package $package" >&2
        exit 1
    fi
done
for list in "$prompts" "$tones"; do
    if [ ! -r "$list" ]; then
        echo "gen_audio.sh: cannot read $list" >&2
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/gen_audio.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The form of every shipped file.
pcm="-r 8000 -c 1 -b 16 -e signed-integer"

# A prompt or tone taken off a list must not linger from an earlier run.
rm -rf "$out"/audio_*
mkdir -p "$out/audio_$language" "$out/audio_moh"

# Prompts. The speech is brought to the telephone band and a level that
# leaves headroom for mixing.
count=0
while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
    ''|'#'*) continue ;;
    esac
    name=${line%% *}
    words=${line#* }
    case "$name" in
    *[!A-Za-z0-9_]*|'')
        echo "gen_audio.sh: $prompts: bad prompt name \"$name\"" >&2
        exit 1 ;;
    esac
    if [ "$name" = "$line" ] || [ -z "$words" ]; then
        echo "gen_audio.sh: $prompts: prompt $name has no words" >&2
        exit 1
    fi
    "$espeak" -v "$language" -s 150 -w "$work/speech.wav" -- "$words"
    # shellcheck disable=SC2086
    "$sox" "$work/speech.wav" $pcm "$out/audio_$language/$name.wav" gain -6 highpass 300 lowpass 3400 gain -n -6
    count=$((count + 1))
done < "$prompts"

# Tones: each cadence step is a tone or a silence, in turn; the cycle is
# the steps joined.
while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
    ''|'#'*) continue ;;
    esac
    # shellcheck disable=SC2086
    set -- $line
    if [ $# -ne 4 ]; then
        echo "gen_audio.sh: $tones: \"$line\" is not language, name, frequencies and cadence" >&2
        exit 1
    fi
    tone_language=$1 name=$2 frequencies=$3 cadence=$4
    # Several groups of frequencies joined by "/" sound in turn, one group
    # per tone step (a chime of two notes); a single group sounds in every
    # tone step.
    groups=$(echo "$frequencies" | tr '/' ' ')
    group_count=$(echo "$groups" | wc -w)
    mkdir -p "$out/audio_$tone_language"
    steps=""
    step=0
    tone_step=0
    for seconds in $(echo "$cadence" | tr ',' ' '); do
        step=$((step + 1))
        part="$work/step$step.wav"
        if [ $((step % 2)) -eq 1 ]; then
            # shellcheck disable=SC2086
            set -- $groups
            shift $((tone_step % group_count))
            tone_step=$((tone_step + 1))
            synth=""
            for f in $(echo "$1" | tr '+' ' '); do
                synth="$synth sine $f"
            done
            # Several sines into one channel are summed; the gain keeps the
            # sum at a telephone tone's level.
            # shellcheck disable=SC2086
            "$sox" -n $pcm "$part" synth "$seconds" $synth gain -n -12
        else
            # shellcheck disable=SC2086
            "$sox" -n $pcm "$part" trim 0 "$seconds"
        fi
        steps="$steps $part"
    done
    # shellcheck disable=SC2086
    "$sox" $steps $pcm "$out/audio_$tone_language/$name.wav"
    count=$((count + 1))
done < "$tones"

# Music on hold: slow broken chords over a bass note, plucked, some 16
# seconds that the player repeats; three of them, for the three music rows
# that a new installation gets.
melody() {
    file=$1
    shift
    notes=""
    step=0
    for chord in "$@"; do
        for _ in 1 2; do
            for note in $chord; do
                step=$((step + 1))
                # shellcheck disable=SC2086
                "$sox" -n $pcm "$work/note$step.wav" synth 0.5 pluck "$note" fade q 0.01 0.5 0.2 gain -n -10
                notes="$notes $work/note$step.wav"
            done
        done
    done
    # shellcheck disable=SC2086
    "$sox" $notes $pcm "$out/audio_moh/$file" reverb 30
    count=$((count + 1))
}
melody moh.wav "C3 E4 G4 C5" "A2 C4 E4 A4" "F2 A3 C4 F4" "G2 B3 D4 G4"
melody moh2.wav "D3 F4 A4 D5" "B2 D4 F4 B4" "G2 B3 D4 G4" "A2 C4 E4 A4"
melody moh3.wav "F2 A3 C4 F4" "D3 F4 A4 D5" "E2 G3 B3 E4" "C3 E4 G4 C5"

echo "gen_audio.sh: $count files in $out"
