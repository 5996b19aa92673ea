#!/usr/bin/env python3
"""Makes a synthetic music library for the benchmarks.

The library lives in one folder:

    OUT/Music        the main normal root: genre / artist / album / (disc) folders
    OUT/More Music   a second normal root whose genre names collide with Music's by case
    OUT/Sets         a Sets root: event / part folders, some parts named like Music's genres
    OUT/_Serato_/Subcrates   the (empty) crate library; OUT is its music root
    OUT/appdata/Tarvel Pro/config.json   settings naming the three roots
    OUT/library.json what was made: counts and the total length of the track paths

Every audio file is sparse: it has the size of a real track but takes no disk blocks. About
a third of the albums name their files "Track 01.mp3", "Track 02.mp3", ... as ripped CDs do;
folder and file names mix ASCII with accented, Cyrillic, Greek and Japanese text. The output
depends only on the arguments (a fixed random seed).
"""

import argparse
import json
import os
import random
import sys

GENRES = [
    "House", "Deep House", "Tech House", "Techno", "Drum & Bass", "Música Latina", "Électro",
    "Ambient", "Hip-Hop", "Jazz", "Funk", "Soul", "Disco", "Reggae", "Dubstep", "Trance",
    "Garage", "Afrobeat", "Bossa Nova", "Schlager für Kenner", "J-Pop 日本", "Русский рок",
    "Ελληνικά", "Café Lounge", "Nu Disco", "Breaks", "Minimal", "Acid", "Italo", "Balearic",
]
FIRST = ["DJ", "Los", "Die", "MC", "Le", "The", "Señor", "Björk &", "Zoë", "Ólafur", "Анна",
         "Νίκος", "Kenji", "Amélie", "Søren", "Çelik", "Ñu", "Max", "Lena", "Jürgen"]
LAST = ["Sunrise", "Müller", "Nightshift", "Kraftwerk Kids", "Ødegaard", "Garçon", "Smith",
        "Петров", "Παπαδόπουλος", "山田", "Rivière", "Brånd", "Ünal", "Nováková", "Deep Roots",
        "Bass Society", "Crème", "Łukasz", "Fjørd", "Echo Chamber"]
WORDS = ["Love", "Night", "Sonne", "Amor", "Corazón", "Été", "Ночь", "Φως", "夢", "Groove",
         "Rhythm", "Sueño", "Feuer", "Lumière", "Blue", "Gold", "Río", "Straße", "Ljós", "Ocean",
         "Fever", "Dance", "Mañana", "Ciel", "Heart", "Dub", "Soul", "Wave", "Nacht", "Cielo"]
EXTENSIONS = [".mp3"] * 6 + [".flac", ".wav", ".m4a", ".aiff"]
EVENTS = ["Friday", "Samstag", "Año Nuevo", "Warm-up", "Closing", "Fête", "Sunday Brunch"]
MIN_TRACK = 3_000_000
MAX_TRACK = 14_000_000


def words(rng, count):
    return " ".join(rng.choice(WORDS) for _ in range(count))


class Tree:
    """The folders of the library, each with the number of audio files it is to hold."""

    def __init__(self):
        self.folders = []  # (relative path, holds files)

    def add(self, path, holds_files=True):
        self.folders.append((path, holds_files))


def music_tree(rng, budget):
    """genre / artist / album / (CD1, CD2): about `budget` folders, all below "Music"."""
    tree = Tree()
    genres = list(GENRES)
    count = 0
    artist_number = 0
    for genre in genres:
        tree.add(f"Music/{genre}", holds_files=rng.random() < 0.6)
        count += 1
    while count < budget:
        genre = rng.choice(genres)
        artist_number += 1
        artist = f"{rng.choice(FIRST)} {rng.choice(LAST)} {artist_number}"
        artist_path = f"Music/{genre}/{artist}"
        tree.add(artist_path, holds_files=rng.random() < 0.9)
        count += 1
        for _ in range(rng.randint(1, 6)):
            if count >= budget:
                break
            album = f"{words(rng, rng.randint(1, 3))} ({rng.randint(1975, 2024)})"
            album_path = f"{artist_path}/{album}"
            if any(path == album_path for path, _ in tree.folders[-8:]):
                album += f" {count}"
                album_path = f"{artist_path}/{album}"
            if rng.random() < 0.08 and count + 3 <= budget:
                tree.add(album_path, holds_files=False)
                tree.add(f"{album_path}/CD1")
                tree.add(f"{album_path}/CD2")
                count += 3
            else:
                tree.add(album_path)
                count += 1
    return tree


def collision_tree(rng, count):
    """Genre folders spelled with another case than Music's: crate names that collide."""
    tree = Tree()
    for genre in GENRES[:count]:
        tree.add(f"More Music/{genre.lower()}")
    # Two sibling folders differing only by case, inside one root.
    tree.add("More Music/Edits")
    tree.add("More Music/EDITS")
    return tree


def sets_tree(rng, budget):
    """event / part folders; some parts are named like genres, so they merge into them."""
    tree = Tree()
    tree.add("Sets", holds_files=True)
    count = 1
    number = 0
    while count < budget:
        number += 1
        event = f"{rng.choice(EVENTS)} {number:03d}"
        tree.add(f"Sets/{event}", holds_files=False)
        count += 1
        for part in range(rng.randint(1, 4)):
            if count >= budget:
                break
            name = rng.choice(GENRES) if rng.random() < 0.3 else f"Part {part + 1}"
            tree.add(f"Sets/{event}/{name}")
            count += 1
    return tree


def spread(total, slots, rng):
    """`total` files over `slots` folders, each at least one when there are enough."""
    if slots == 0:
        return []
    base = [1] * slots if total >= slots else [0] * slots
    left = total - sum(base)
    weights = [rng.uniform(0.3, 1.7) for _ in range(slots)]
    scale = left / sum(weights)
    counts = [b + int(w * scale) for b, w in zip(base, weights)]
    short = total - sum(counts)
    for i in range(short):
        counts[i % slots] += 1
    return counts


def file_names(rng, count):
    if rng.random() < 0.35:
        return [f"Track {n:02d}.mp3" for n in range(1, count + 1)]
    extension = rng.choice(EXTENSIONS)
    names = []
    for n in range(1, count + 1):
        title = words(rng, rng.randint(1, 4))
        if rng.random() < 0.03:
            title += rng.choice([" (1)", " copy", " - Copy"])
        names.append(f"{n:02d} - {title}{extension}")
    return names


def make_sparse(path, size):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        os.ftruncate(fd, size)
    finally:
        os.close(fd)


def generate(out, files, folders):
    rng = random.Random(20240601 + files * 7 + folders)
    sets_budget = max(2, folders // 20)
    collisions = min(len(GENRES), max(2, folders // 2000))
    music_budget = max(len(GENRES) + 1, folders - sets_budget - collisions - 2)
    trees = [music_tree(rng, music_budget), collision_tree(rng, collisions),
             sets_tree(rng, sets_budget)]

    all_folders = [entry for tree in trees for entry in tree.folders]
    holders = [path for path, holds in all_folders if holds]
    counts = spread(files, len(holders), rng)

    os.makedirs(out, exist_ok=True)
    for path, _ in all_folders:
        os.makedirs(os.path.join(out, path), exist_ok=True)
    path_bytes = 0
    track_01 = 0
    made = 0
    for folder, count in zip(holders, counts):
        folder_abs = os.path.join(out, folder)
        for name in file_names(rng, count):
            full = os.path.join(folder_abs, name)
            make_sparse(full, rng.randint(MIN_TRACK, MAX_TRACK))
            path_bytes += len(full.encode())
            track_01 += name == "Track 01.mp3"
            made += 1
        if rng.random() < 0.1:
            make_sparse(os.path.join(folder_abs, "cover.jpg"), 80_000)

    subcrates = os.path.join(out, "_Serato_", "Subcrates")
    os.makedirs(subcrates, exist_ok=True)
    appdata = os.path.join(out, "appdata")
    app_folder = os.path.join(appdata, "Tarvel Pro")
    os.makedirs(app_folder, exist_ok=True)
    roots = [
        {"path": os.path.join(out, "Music"), "as_crate": False},
        {"path": os.path.join(out, "More Music"), "as_crate": False},
        {"path": os.path.join(out, "Sets"), "as_crate": True},
    ]
    with open(os.path.join(app_folder, "config.json"), "w", encoding="utf-8") as f:
        json.dump({"roots": roots, "serato_subcrates": subcrates,
                   "snapshots_dir": os.path.join(out, "builds")}, f, indent=2)
    summary = {
        "files": made,
        "folders": len(all_folders),
        "folders_with_files": len(holders),
        "track_01_files": track_01,
        "track_path_bytes": path_bytes,
        "roots": [root["path"] for root in roots],
        "subcrates": subcrates,
        "appdata": appdata,
    }
    with open(os.path.join(out, "library.json"), "w", encoding="utf-8") as f:
        json.dump(summary, f, indent=2, ensure_ascii=False)
    return summary


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", help="folder to make (should not exist yet)")
    parser.add_argument("--files", type=int, default=100_000, help="audio files (100000)")
    parser.add_argument("--folders", type=int, default=10_000, help="folders (10000)")
    args = parser.parse_args()
    summary = generate(os.path.abspath(args.out), args.files, args.folders)
    json.dump(summary, sys.stdout, indent=2, ensure_ascii=False)
    print()


if __name__ == "__main__":
    main()
