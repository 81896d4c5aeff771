# A folder tree copy: the tree named by the first argument copied to the
# second (which does not exist yet), then the copy listed, sorted, and its
# files' sizes summed.
import os
import shutil
import sys

src, dst = sys.argv[1], sys.argv[2]
shutil.copytree(src, dst, symlinks=True)
names = []
for folder, subfolders, files in os.walk(dst):
    rel = os.path.relpath(folder, dst)
    for name in files:
        names.append(name if rel == "." else rel + "/" + name)
names.sort()
total = sum(os.lstat(os.path.join(dst, n)).st_size for n in names)
print("files %d" % len(names))
print("bytes %d" % total)
print("last " + names[-1])
