import { Color, InstancedMesh, Matrix4, Quaternion, Vector3, type Camera, type Object3D } from "three";
import { createSphereScene, type SphereDot } from "./sphereScene";

// The scene under a renderer that keeps what it was asked to draw, with frames run by hand. Like
// WebGLRenderer it brings the world matrices up to date and, to cull, reads each object's bounds,
// computing those it doesn't have yet.
const drawn: { scene: Object3D; camera: Camera }[] = [];
vi.mock("three", async (original) => {
  const three = await original<typeof import("three")>();
  class RecordingRenderer {
    setClearColor() {}
    setPixelRatio() {}
    setSize() {}
    dispose() {}
    render(scene: Object3D, camera: Camera) {
      scene.updateMatrixWorld();
      camera.updateMatrixWorld();
      scene.traverse((o) => {
        if (o instanceof three.InstancedMesh && o.boundingSphere === null) o.computeBoundingSphere();
      });
      drawn.push({ scene, camera });
    }
  }
  return { ...three, WebGLRenderer: RecordingRenderer };
});

let frames: FrameRequestCallback[] = [];
let clock = 0;
beforeEach(() => {
  drawn.length = 0;
  frames = [];
  clock = 0;
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal("cancelAnimationFrame", () => (frames = []));
});
afterEach(() => vi.unstubAllGlobals());

function runFrame(ms = 16) {
  clock += ms;
  const due = frames;
  frames = [];
  for (const cb of due) cb(clock);
}

const env = (reduced = false) => ({ reducedMotion: () => reduced, dark: () => false, accent: () => "#ff5a50" });
const dots = (n: number, running = 0): SphereDot[] => Array.from({ length: n }, (_, i) => ({ uuid: `u${i}`, name: `n${i}`, state: i < running ? "running" : "idle" }));

function meshes(): InstancedMesh[] {
  const found: InstancedMesh[] = [];
  drawn.at(-1)?.scene.traverse((o) => {
    if (o instanceof InstancedMesh) found.push(o);
  });
  return found;
}

describe("the sphere's scene", () => {
  it("draws at most 240 automation dots over 420 background dots, running ones larger and in the accent colour", () => {
    const s = createSphereScene(document.createElement("canvas"), env(true));
    s.setDots(dots(300, 1));
    s.setActive(true);
    runFrame();
    const [background, automation] = meshes();
    expect([background?.count, automation?.count]).toEqual([420, 240]);
    const m = new Matrix4();
    const scale = new Vector3();
    automation?.getMatrixAt(0, m);
    m.decompose(new Vector3(), new Quaternion(), scale);
    expect(scale.x).toBeCloseTo(1.55);
    const c = new Color();
    automation?.getColorAt(0, c);
    expect(c.getHexString()).toBe("ff5a50");
    automation?.getColorAt(1, c);
    expect(c.getHexString()).toBe("8f8892");
    s.dispose();
  });

  it("draws frames only while active, and turns unless a dot is focused", () => {
    const s = createSphereScene(document.createElement("canvas"), env());
    s.setDots(dots(3));
    expect(frames.length).toBe(0);
    s.setActive(true);
    runFrame();
    runFrame(1000);
    const turn = meshes()[1]?.parent;
    const turned = turn?.rotation.y ?? 0;
    expect(turned).toBeCloseTo(0.12 * 0.05);
    s.setFocus("u1");
    runFrame(16);
    expect(turn?.rotation.y).toBe(turned);
    const before = drawn.length;
    s.setActive(false);
    runFrame();
    runFrame();
    expect(drawn.length).toBe(before);
    expect(frames.length).toBe(0);
    s.dispose();
  });

  it("moves the camera to 1.6 times the focused dot's place, all the way with reduced motion", () => {
    const s = createSphereScene(document.createElement("canvas"), env(true));
    s.setDots(dots(5));
    s.setActive(true);
    s.setFocus("u0");
    runFrame();
    const camera = drawn.at(-1)?.camera;
    const dot = new Vector3();
    const automation = meshes()[1];
    const m = new Matrix4();
    automation?.getMatrixAt(0, m);
    dot.setFromMatrixPosition(m);
    automation?.parent?.localToWorld(dot);
    expect(camera?.position.distanceTo(dot.multiplyScalar(1.6))).toBeCloseTo(0);
    s.setFocus(null);
    runFrame();
    expect(camera?.position.toArray()).toEqual([0, 0, 7.4]);
    s.dispose();
  });

  // The dots' bounds were computed once and never again: a map first opened with no automation or
  // one kept bounds around nothing (or that one dot), and the dots that came later couldn't be
  // hovered or picked.
  it.each([0, 1])("picks the dot under the pointer after more arrive on a map opened with %i", (first) => {
    const canvas = document.createElement("canvas");
    Object.defineProperty(canvas, "clientWidth", { value: 400 });
    Object.defineProperty(canvas, "clientHeight", { value: 400 });
    const s = createSphereScene(canvas, env(true));
    s.resize(400, 400);
    s.setDots(dots(first));
    s.setActive(true);
    runFrame();
    expect(s.dotAt(200, 200)).toBeNull();

    s.setDots(dots(12));
    runFrame();
    const automation = meshes()[1] as InstancedMesh;
    const camera = drawn.at(-1)?.camera as Camera;
    // Each dot where it shows on the canvas; the nearest one can't be hidden behind another.
    const shown = dots(12).map((d, i) => {
      const m = new Matrix4();
      automation.getMatrixAt(i, m);
      const p = new Vector3().setFromMatrixPosition(m).applyMatrix4(automation.matrixWorld).project(camera);
      return { uuid: d.uuid, x: ((p.x + 1) / 2) * 400, y: ((1 - p.y) / 2) * 400, depth: p.z };
    });
    const front = shown.reduce((a, b) => (b.depth < a.depth ? b : a));
    expect(s.dotAt(front.x, front.y)?.uuid).toBe(front.uuid);
    s.dispose();
  });
});
