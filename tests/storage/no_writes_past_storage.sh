#!/usr/bin/env bash
# A feature changes its files only through storage (the writer, and
# storage::make_folder for its folders). The link keeps the platform's file
# steps out of reach; this keeps out the standard library's and the system's.
# Named folders write files that are not stored documents: downloaded and
# moved speech models, and the checkpoints the speech tests make.
set -uo pipefail
commands=$1/src/commands
allowed='^'"$commands"'/whisper/(speech|testing)/'
writes='std::(o|)fstream|\bfopen\(|\b(fs|filesystem)::(rename|remove|remove_all|create_directory|create_directories|copy|copy_file|resize_file|permissions)\(|\bO_(WRONLY|RDWR|CREAT)\b|::(unlink|rename|mkdir|rmdir|truncate|ftruncate)\('
found=$(grep -rnE --include='*.cpp' --include='*.hpp' "$writes" "$commands" | grep -vE "$allowed")
if [ -n "$found" ]; then
  echo "Files changed past storage (write them with storage::write_text_file, make folders with storage::make_folder):" >&2
  echo "$found" >&2
  exit 1
fi
