# Written by tools/dev/unity_groups.py: the files of cmake/ZelvoUnityBuild.cmake's list,
# packed per target into batches whose file-local names do not clash.
# Each entry: <target> <group> <file>.
set(zelvo_unity_groups
)
