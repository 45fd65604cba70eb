// The sphere of the organisation map, drawn with three.js: a slowly turning ball of dots, one per
// automation, over a field of background dots. Loaded on demand; frames are drawn only while the view
// says the sphere is active (on screen, document visible).

import {
  AmbientLight,
  Color,
  DirectionalLight,
  DynamicDrawUsage,
  Group,
  InstancedMesh,
  MeshStandardMaterial,
  Object3D,
  PerspectiveCamera,
  Raycaster,
  Scene,
  SphereGeometry,
  Vector2,
  Vector3,
  WebGLRenderer,
} from "three";
import { BACKGROUND_DOTS, MAX_DOTS, spherePoint, type AutomationState } from "./orgMap";

export interface SphereDot {
  uuid: string;
  name: string;
  state: AutomationState;
}

export interface SphereEnvironment {
  reducedMotion(): boolean;
  dark(): boolean;
  /** The page's accent colour. */
  accent(): string;
}

export interface SphereScene {
  setDots(dots: readonly SphereDot[]): void;
  setFocus(uuid: string | null): void;
  setActive(active: boolean): void;
  resize(width: number, height: number): void;
  /** The dot under a point of the canvas, in pixels from its top left. */
  dotAt(x: number, y: number): SphereDot | null;
  dispose(): void;
}

const REST = new Vector3(0, 0, 7.4);
const SPREAD = 1.6;

export function createSphereScene(canvas: HTMLCanvasElement, env: SphereEnvironment): SphereScene {
  const renderer = new WebGLRenderer({ canvas, antialias: true, alpha: true });
  renderer.setClearColor(0x000000, 0);
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));

  const scene = new Scene();
  const camera = new PerspectiveCamera(32, 1, 0.1, 100);
  camera.position.copy(REST);
  camera.lookAt(0, 0, 0);
  scene.add(new AmbientLight(0xffffff, 0.7));
  const key = new DirectionalLight(0xffffff, 2.2);
  key.position.set(3, 4, 5);
  const warm = new DirectionalLight(0xff7a59, 1.1);
  warm.position.set(-4, -2, 3);
  scene.add(key, warm);

  // Tilted once; the inner group turns about its own y axis.
  const tilt = new Group();
  tilt.rotation.set(0.35, 0, -0.18);
  const turn = new Group();
  tilt.add(turn);
  scene.add(tilt);

  const place = new Object3D();
  const backgroundGeometry = new SphereGeometry(0.07, 8, 6);
  const backgroundMaterial = new MeshStandardMaterial({ roughness: 0.32, metalness: 0.6, transparent: true, opacity: 0.55 });
  const background = new InstancedMesh(backgroundGeometry, backgroundMaterial, BACKGROUND_DOTS);
  for (let i = 0; i < BACKGROUND_DOTS; i++) {
    const [x, y, z] = spherePoint(i, BACKGROUND_DOTS);
    place.position.set(x * SPREAD, y * SPREAD, z * SPREAD);
    place.updateMatrix();
    background.setMatrixAt(i, place.matrix);
  }
  turn.add(background);

  const dotGeometry = new SphereGeometry(0.15, 16, 12);
  const dotMaterial = new MeshStandardMaterial({ roughness: 0.35, metalness: 0.15 });
  const dotMesh = new InstancedMesh(dotGeometry, dotMaterial, MAX_DOTS);
  dotMesh.instanceMatrix.setUsage(DynamicDrawUsage);
  dotMesh.count = 0;
  turn.add(dotMesh);

  let dots: SphereDot[] = [];
  let positions: Vector3[] = [];
  let focus: number | null = null;
  let focusUuid: string | null = null;
  let active = false;
  let frame = 0;
  let last: number | null = null;
  const look = new Vector3();
  const colour = new Color();
  const world = new Vector3();
  const aim = new Vector3();
  const origin = new Vector3(0, 0, 0);
  const raycaster = new Raycaster();
  const pointer = new Vector2();

  const colourOf = (state: AutomationState, dark: boolean): string | number => {
    if (state === "running") return env.accent() || "#ff5a50";
    if (state === "failed") return dark ? 0xe5484d : 0xb42318;
    return dark ? 0xb9b4bd : 0x8f8892;
  };

  // Every dot is placed and coloured when the dots or the colour scheme change; in between only the
  // running dots pulse, so a frame rewrites just their matrices.
  let running: number[] = [];
  let shownDark: boolean | null = null;
  function placeDot(i: number, pulse: number) {
    const p = positions[i];
    const d = dots[i];
    if (!p || !d) return;
    place.position.copy(p);
    place.scale.setScalar(d.state === "running" ? 1.35 + 0.2 * pulse : 1);
    place.updateMatrix();
    dotMesh.setMatrixAt(i, place.matrix);
  }

  function placeDots(t: number, reduced: boolean, all = false) {
    const pulse = reduced ? 1 : 0.5 + 0.5 * Math.sin(t / 260);
    const dark = env.dark();
    if (all || dark !== shownDark) {
      shownDark = dark;
      backgroundMaterial.color.set(dark ? 0x8d8892 : 0xc9c2cb);
      dots.forEach((d, i) => {
        placeDot(i, pulse);
        dotMesh.setColorAt(i, colour.set(colourOf(d.state, dark)));
      });
      if (dotMesh.instanceColor) dotMesh.instanceColor.needsUpdate = true;
    } else {
      for (const i of running) placeDot(i, pulse);
    }
    dotMesh.instanceMatrix.needsUpdate = true;
  }

  function draw(t: number) {
    frame = 0;
    if (!active) return;
    const step = last === null ? 0 : Math.min(0.05, Math.max(0, (t - last) / 1000));
    last = t;
    const reduced = env.reducedMotion();
    if (!reduced && focus === null) turn.rotation.y += 0.12 * step;
    placeDots(t, reduced);
    const target = focus !== null && positions[focus] ? world.copy(positions[focus] as Vector3) : null;
    if (target) turn.localToWorld(target);
    const k = reduced ? 1 : Math.min(4 * step, 1);
    if (target) {
      camera.position.lerp(aim.copy(target).multiplyScalar(1.6), k);
      look.lerp(target, k);
    } else {
      camera.position.lerp(REST, k);
      look.lerp(origin, k);
    }
    camera.lookAt(look);
    renderer.render(scene, camera);
    frame = requestAnimationFrame(draw);
  }

  function schedule() {
    if (active && frame === 0) frame = requestAnimationFrame(draw);
  }

  return {
    setDots(next) {
      dots = next.slice(0, MAX_DOTS);
      positions = dots.map((_, i) => {
        const [x, y, z] = spherePoint(i, dots.length);
        const r = SPREAD * 1.04;
        return new Vector3(x * r, y * r, z * r);
      });
      dotMesh.count = dots.length;
      running = dots.flatMap((d, i) => (d.state === "running" ? [i] : []));
      focus = focusUuid === null ? null : dots.findIndex((d) => d.uuid === focusUuid);
      if (focus === -1) focus = null;
      placeDots(performance.now(), env.reducedMotion(), true);
      // three.js computes a mesh's bounds once, for culling and picking alike, and keeps them: the
      // bounds of the dots placed before would hide and leave unpickable every dot outside them.
      dotMesh.boundingSphere = null;
      dotMesh.boundingBox = null;
      schedule();
    },
    setFocus(uuid) {
      focusUuid = uuid;
      const i = uuid === null ? -1 : dots.findIndex((d) => d.uuid === uuid);
      focus = i >= 0 ? i : null;
      schedule();
    },
    setActive(on) {
      active = on;
      if (!on && frame !== 0) {
        cancelAnimationFrame(frame);
        frame = 0;
      }
      last = null;
      schedule();
    },
    resize(width, height) {
      if (width <= 0 || height <= 0) return;
      renderer.setSize(width, height, false);
      camera.aspect = width / height;
      camera.updateProjectionMatrix();
      if (!active) renderer.render(scene, camera);
    },
    dotAt(x, y) {
      const w = canvas.clientWidth;
      const h = canvas.clientHeight;
      if (w === 0 || h === 0 || dots.length === 0) return null;
      pointer.set((x / w) * 2 - 1, -(y / h) * 2 + 1);
      raycaster.setFromCamera(pointer, camera);
      const hit = raycaster.intersectObject(dotMesh, false)[0];
      return hit?.instanceId !== undefined ? (dots[hit.instanceId] ?? null) : null;
    },
    dispose() {
      active = false;
      if (frame !== 0) cancelAnimationFrame(frame);
      frame = 0;
      backgroundGeometry.dispose();
      backgroundMaterial.dispose();
      dotGeometry.dispose();
      dotMaterial.dispose();
      background.dispose();
      dotMesh.dispose();
      renderer.dispose();
    },
  };
}
