# Writes blender_pyramid.pc2 and blender_pyramid.mdd beside this script with
# Blender's own exporters (io_export_pc2, io_shape_mdd), and
# blender_pyramid.txt with the world positions Blender evaluates at each
# frame (Z up), one "frame vertex x y z" line each.
#
#   blender -b --factory-startup --python write_blender_caches.py
import os

import addon_utils
import bpy

HERE = os.path.dirname(os.path.abspath(__file__))
FIRST, LAST = 3, 7

bpy.ops.wm.read_factory_settings(use_empty=True)
for module in ("io_export_pc2", "io_shape_mdd"):
    addon_utils.enable(module, default_set=True)
verts = [(0, 0, 0), (1, 0, 0), (1, 2, 0), (0, 2, 0), (0.5, 1, 1.5)]
faces = [(0, 1, 4), (1, 2, 4), (2, 3, 4), (3, 0, 4), (0, 3, 2, 1)]
mesh = bpy.data.meshes.new("pyramid")
mesh.from_pydata(verts, [], faces)
obj = bpy.data.objects.new("pyramid", mesh)
scene = bpy.context.scene
scene.collection.objects.link(obj)
bpy.context.view_layer.objects.active = obj
obj.select_set(True)

# Non-rigid motion (a shape key pulls the apex and one corner) on top of a
# moving, turning, scaled object, so every vertex has its own path.
obj.shape_key_add(name="Basis")
key = obj.shape_key_add(name="Pull")
key.data[4].co = (0.25, 1.5, 2.5)
key.data[2].co = (1.5, 2.75, -0.5)
for frame, value, loc, rot, scale in [
    (FIRST, 0.0, (0, 0, 0), (0, 0, 0), (1, 1, 1)),
    (LAST, 1.0, (2, -1, 0.5), (0.3, 0.2, 0.9), (1.5, 1, 0.75)),
]:
    key.value = value
    key.keyframe_insert("value", frame=frame)
    obj.location = loc
    obj.rotation_euler = rot
    obj.scale = scale
    obj.keyframe_insert("location", frame=frame)
    obj.keyframe_insert("rotation_euler", frame=frame)
    obj.keyframe_insert("scale", frame=frame)

bpy.ops.export_shape.pc2(filepath=os.path.join(HERE, "blender_pyramid.pc2"), rot_x90=True,
                         world_space=True, apply_modifiers=True, range_start=FIRST, range_end=LAST,
                         sampling="1")
bpy.ops.export_shape.mdd(filepath=os.path.join(HERE, "blender_pyramid.mdd"), fps=25.0,
                         frame_start=FIRST, frame_end=LAST, use_rest_frame=False)

with open(os.path.join(HERE, "blender_pyramid.txt"), "w") as out:
    depsgraph = bpy.context.evaluated_depsgraph_get()
    for frame in range(FIRST, LAST + 1):
        scene.frame_set(frame)
        depsgraph = bpy.context.evaluated_depsgraph_get()
        evaluated = obj.evaluated_get(depsgraph)
        me = evaluated.to_mesh()
        me.transform(obj.matrix_world)
        for i, v in enumerate(me.vertices):
            out.write("%d %d %.9g %.9g %.9g\n" % (frame, i, v.co[0], v.co[1], v.co[2]))
        evaluated.to_mesh_clear()
