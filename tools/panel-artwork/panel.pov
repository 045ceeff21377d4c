// kem19 front panel, rendered as a photograph of the hardware.
//
// Everything below is in design units: x to the right, y DOWN from the top
// left corner of the plate, exactly like the editor's coordinates. The image
// is rendered at 2 pixels per unit through an orthographic camera, so a
// position here lands on the same pixel the editor paints at.
// The scene itself is y-up; D() does the flip. The plate's face is z = 0 and
// everything that stands off it has negative z (towards the camera).

#version 3.7;
#include "functions.inc"

// ---- plate -----------------------------------------------------------------
#declare PanelW    = 1024;
#declare PanelH    = 384;
#declare CornerR   = 16;
#declare BevelR    = 2.5;    // front edge roll-off
#declare PlateT    = 4;

// ---- screws (centre x, y) ---------------------------------------------------
#declare ScrewD    = 18;
#declare Screws    = array[4] { <26, 29>, <998, 29>, <25, 357>, <998, 358> };
#declare ScrewTurn = array[4] { 17, 71, 38, 104 };   // recess angles, degrees

// ---- scales (centre x, y, circle radius, tick count) ---------------------------
#declare ScaleLine = 1.2;    // width of circle and ticks
#declare Scales = array[3] {
  <190, 200,  99, 48>,
  <511, 231,  64, 40>,
  <829, 201, 100, 48>
};
#declare TickLen = array[3] { 7, 5, 7 };

// ---- knobs (centre x, y, lobe tip radius, cap height) ---------------------------
#declare FreqKnob  = array[4] { 189, 201, 68.0, 24 };
#declare OutKnob   = array[4] { 511, 232, 48.5, 17 };
#declare BoostKnob = array[4] { 828, 202, 70.0, 24 };
// clear ring the big caps sit in: outer radius, height
#declare FreqRingR  = 80;
#declare BoostRingR = 82;
#declare RingH      = 7;

// ---- light --------------------------------------------------------------------------
// A big soft box far up and to the left, so every knob throws the same shadow:
// down and right, 0.8 of its height long.
#declare LightDir  = vnormalize(<-0.8/sqrt(2), 0.8/sqrt(2), -1>);   // scene coords
#declare LightPos  = <PanelW/2, -PanelH/2, 0> + LightDir*12000;
#declare LightSize = 3000;
#declare LightCol  = rgb <1.00, 0.99, 0.98>;
#declare LightPow  = 0.99;

#macro D(X, Y) <X, -(Y), 0> #end

global_settings {
  assumed_gamma 1.0
  max_trace_level 12
  // one light bounce: contact shadows under the caps and a little colour
  // spilled from them onto the plate
  radiosity {
    pretrace_start 0.08
    pretrace_end 0.01
    count 80
    nearest_count 8
    error_bound 0.6
    recursion_limit 1
    low_error_factor 0.5
    gray_threshold 0.0
    brightness 1
  }
  // caustics: the light the caps and rings gather onto the plate
  photons {
    spacing 0.12
    autostop 0
    jitter 0.4
    gather 150, 500
    radius 2.2, 1, 2.2
  }
}

camera {
  orthographic
  location <PanelW/2, -PanelH/2, -1000>
  direction z
  right x*PanelW
  up y*PanelH
  look_at <PanelW/2, -PanelH/2, 0>
}

light_source {
  LightPos
  color LightCol*LightPow
  area_light x*LightSize, y*LightSize, 7, 7
  adaptive 1
  jitter
  circular
  orient
  photons { refraction on reflection off }
}

// studio surroundings for the metal and glass to pick up, with the soft box
// in it: bigger than the lamp and brightest in the middle
sky_sphere {
  pigment {
    gradient y
    color_map {
      [0.0 rgb <0.05, 0.05, 0.055>]
      [0.5 rgb <0.16, 0.16, 0.16>]
      [1.0 rgb <0.34, 0.34, 0.34>]
    }
    translate -0.5*y scale 2
  }
  pigment {
    spherical
    color_map { [0 rgbt <1, 1, 1, 1>] [0.5 rgbt <1.4, 1.4, 1.4, 0.3>] [1 rgb 2.0] }
    scale 0.42
    translate LightDir
  }
}

// what shows beyond the rounded corners
plane {
  z, PlateT + 20
  texture { pigment { rgb 1 } finish { emission 1.35 diffuse 0 } }
  no_shadow
}

// ---- plate -------------------------------------------------------------------
#declare PlateColUL = srgb <244.5, 237.1, 232.5>/255;
#declare PlateColLR = srgb <237.3, 229.9, 226.5>/255;

#declare PlateTex = texture {
  // diagonal shading plus two scales of tooth; kept inside 0..1 because
  // function patterns wrap outside it
  pigment {
    function {
      0.25 + 0.5*min(max(x/PanelW*0.5 - y/PanelH*0.5, 0), 1)
      + 0.12*(f_noise3d(x*1.1, y*1.1, 0) - 0.5)
      + 0.08*(f_noise3d(x*0.08, y*0.08, 3) - 0.5)
    }
    color_map {
      [0 PlateColUL*1.5 - PlateColLR*0.5]
      [1 PlateColLR*1.5 - PlateColUL*0.5]
    }
  }
  // No normal perturbation: under the glass it turns the caustics to grain,
  // so the powder-coat tooth lives in the pigment. The sheen only shows
  // where the edge rolls towards the light.
  finish { diffuse 0.92 ambient 0.0 specular 0.25 roughness 0.012 }
}

#declare Ri = CornerR - BevelR;
#declare CornerCentres = array[4] {
  <CornerR, -CornerR>, <PanelW-CornerR, -CornerR>,
  <CornerR, -(PanelH-CornerR)>, <PanelW-CornerR, -(PanelH-CornerR)>
};

union {
  // face, out to where the roll-off starts
  box { <CornerR, -(PanelH-BevelR), 0>, <PanelW-CornerR, -BevelR, PlateT> }
  box { <BevelR, -(PanelH-CornerR), 0>, <PanelW-BevelR, -CornerR, PlateT> }
  // body behind the roll-off
  box { <CornerR, -PanelH, BevelR>, <PanelW-CornerR, 0, PlateT> }
  box { <0, -(PanelH-CornerR), BevelR>, <PanelW, -CornerR, PlateT> }
  // rolled edges
  cylinder { <CornerR, -BevelR, BevelR>, <PanelW-CornerR, -BevelR, BevelR>, BevelR }
  cylinder { <CornerR, -(PanelH-BevelR), BevelR>, <PanelW-CornerR, -(PanelH-BevelR), BevelR>, BevelR }
  cylinder { <BevelR, -CornerR, BevelR>, <BevelR, -(PanelH-CornerR), BevelR>, BevelR }
  cylinder { <PanelW-BevelR, -CornerR, BevelR>, <PanelW-BevelR, -(PanelH-CornerR), BevelR>, BevelR }
  #for (I, 0, 3)
    #local C = <CornerCentres[I].u, CornerCentres[I].v, 0>;
    cylinder { C, C + z*PlateT, Ri }
    cylinder { C + z*BevelR, C + z*PlateT, CornerR }
    torus { Ri, BevelR rotate x*90 translate C + z*BevelR }
  #end
  texture { PlateTex }
}

// ---- printed scales ------------------------------------------------------------
#declare Ink = texture {
  pigment { srgb <44, 42, 42>/255 }
  finish { diffuse 0.8 specular 0.10 roughness 0.03 }
}

#for (I, 0, 2)
  #local S = Scales[I];
  union {
    difference {
      cylinder { -z*0.06, z*0.02, S.z + ScaleLine/2 }
      cylinder { -z*0.10, z*0.10, S.z - ScaleLine/2 }
    }
    #for (T, 0, S.t - 1)
      box { <S.z - TickLen[I], -ScaleLine/2, -0.06>, <S.z - ScaleLine/4, ScaleLine/2, 0.02>
            rotate z*(90 - T*360/S.t) }
    #end
    translate D(S.x, S.y)
    texture { Ink }
  }
#end

// ---- screws ------------------------------------------------------------------------
#declare ScrewMetal = texture {
  pigment { rgb <0.74, 0.74, 0.76> }
  normal { bumps 0.04 scale <0.15, 3, 0.15> }
  finish {
    ambient 0 diffuse 0.45
    specular 0.5 roughness 0.012
    metallic
    reflection { 0.35 metallic }
  }
}

#declare ScrewR  = ScrewD/2;
#declare DomeH   = 2.4;
#declare DomeSph = (ScrewR*ScrewR + DomeH*DomeH)/(2*DomeH);

#declare Screw = difference {
  union {
    intersection {
      sphere { z*(DomeSph - DomeH - 0.9), DomeSph }
      cylinder { z*0.5, -z*(DomeH + 2), ScrewR - 0.5 }
    }
    cylinder { z*0.5, -z*0.6, ScrewR - 0.5 }
    torus { ScrewR - 0.5, 0.5 rotate x*90 translate -z*0.6 }
    cylinder { -z*0.6, -z*1.1, ScrewR - 0.5 }
  }
  // cross recess: two V slots and a cone where they meet; its walls are
  // duller and see little of the room
  union {
    box { <-4.6, -1.05, -1.05>, <4.6, 1.05, 1.05> rotate x*45 translate -z*(DomeH + 0.9) }
    box { <-1.05, -4.6, -1.05>, <1.05, 4.6, 1.05> rotate y*45 translate -z*(DomeH + 0.9) }
    cone { -z*(DomeH + 1.2), 2.6, -z*(DomeH - 2.2), 0 }
    texture { ScrewMetal pigment { rgb 0.30 } }
  }
  texture { ScrewMetal }
}

#for (I, 0, 3)
  object { Screw rotate z*ScrewTurn[I] translate D(Screws[I].u, Screws[I].v) }
#end

// ---- knobs ---------------------------------------------------------------------------
// Caps are solid cast acrylic. Outline: five round lobes joined by concave
// fillets, all true arcs, so the rolled top edge is an exact offset of it.
// Built as a smooth mesh: glass isosurfaces made the shadow rays too slow.
#macro Cap(K, Mat)
  #local Rtip = K[2];
  #local H    = K[3];
  #local Rl   = Rtip*0.38;            // lobe radius
  #local Rf   = Rtip*0.16;            // valley fillet radius
  #local Rr   = H*0.27;               // top edge roll
  #local Dm   = H*0.16;               // dome
  #local Dl   = Rtip - Rl;
  #local Df   = Dl*cos(radians(36)) + sqrt(pow(Rl + Rf, 2) - pow(Dl*sin(radians(36)), 2));
  #local Cf0  = Df*<cos(radians(36)), sin(radians(36))>;
  #local Del  = degrees(atan2(Cf0.v, Cf0.u - Dl));
  #local NL = 34;                     // samples per lobe arc
  #local NF = 12;                     // samples per fillet arc
  #local NR = 14;                     // samples around the roll
  #local NT = 14;                     // rings over the top
  #local N  = 5*(NL + NF);
  #local NK = 2 + NR + NT - 1;
  #local Pt = array[N];
  #local Nm = array[N];
  #local J = 0;
  #for (L, 0, 4)
    #local Rot = 90 + 72*L;
    #for (I, 0, NL - 1)
      #local A = -Del + 2*Del*I/NL;
      #local Pt[J] = vrotate(<Dl + Rl*cos(radians(A)), Rl*sin(radians(A)), 0>, z*Rot);
      #local Nm[J] = vrotate(<cos(radians(A)), sin(radians(A)), 0>, z*Rot);
      #local J = J + 1;
    #end
    #for (I, 0, NF - 1)
      #local A = 180 + Del + (72 - 2*Del)*I/NF;
      #local Pt[J] = vrotate(<Cf0.u + Rf*cos(radians(A)), Cf0.v + Rf*sin(radians(A)), 0>, z*Rot);
      #local Nm[J] = vrotate(-<cos(radians(A)), sin(radians(A)), 0>, z*Rot);
      #local J = J + 1;
    #end
  #end
  #local Kd = 2*Dm/(Rtip*Rtip);
  mesh2 {
    vertex_vectors {
      N*NK + 2,
      #for (J, 0, N - 1)
        #local Q  = Pt[J] - Rr*Nm[J];
        #local Hc = H - Dm*vdot(Q, Q)/(Rtip*Rtip) - Rr;
        Pt[J] + z*0.5, Pt[J] - z*Hc,
        #for (M, 1, NR)
          #local F = radians(90*M/NR);
          Q + Rr*cos(F)*Nm[J] - z*(Hc + Rr*sin(F)),
        #end
        #for (M, 1, NT - 1)
          #local Lm = 1 - M/NT;
          Lm*Q - z*(H - Dm*Lm*Lm*vdot(Q, Q)/(Rtip*Rtip)),
        #end
      #end
      -z*H, z*0.5
    }
    normal_vectors {
      N*NK + 2,
      #for (J, 0, N - 1)
        #local Q = Pt[J] - Rr*Nm[J];
        Nm[J], Nm[J],
        #for (M, 1, NR)
          #local F = radians(90*M/NR);
          #if (M = NR)
            vnormalize(Kd*Q - z),
          #else
            cos(F)*Nm[J] - z*sin(F),
          #end
        #end
        #for (M, 1, NT - 1)
          vnormalize(Kd*(1 - M/NT)*Q - z),
        #end
      #end
      -z, z
    }
    face_indices {
      2*N*(NK - 1) + 2*N,
      #for (J, 0, N - 1)
        #local J2 = mod(J + 1, N);
        #for (M, 0, NK - 2)
          <J*NK + M, J2*NK + M, J2*NK + M + 1>,
          <J*NK + M, J2*NK + M + 1, J*NK + M + 1>,
        #end
        <J*NK + NK - 1, J2*NK + NK - 1, N*NK>,
        <J*NK, J2*NK, N*NK + 1>,
      #end
    }
    inside_vector z
    material { Mat }
    photons { target refraction on reflection off collect off }
    translate D(K[0], K[1])
  }
#end

// clear ring round the foot of the big caps: a flat washer with rolled top
// edges, so the plate shows plainly through it and only the edges refract
#macro Ring(K, Rout, Mat)
  #local Rin = K[2] + 1.2;
  #local Re  = 1.6;
  merge {
    difference {
      cylinder { z*0.5, -z*RingH, Rout - Re }
      cylinder { z*0.6, -z*(RingH + 0.1), Rin + Re }
    }
    difference {
      cylinder { z*0.5, -z*(RingH - Re), Rout }
      cylinder { z*0.6, -z*(RingH - Re + 0.1), Rin }
    }
    torus { Rout - Re, Re rotate x*90 translate -z*(RingH - Re) }
    torus { Rin + Re, Re rotate x*90 translate -z*(RingH - Re) }
    material { Mat }
    photons { target refraction on reflection off collect off }
    translate D(K[0], K[1])
  }
#end

// aluminium collet and shaft end, seen through the caps
#macro Collet(K)
  difference {
    union {
      cylinder { z*0.2, -z*K[3]*0.5, 7 }
      torus { 6.4, 0.6 rotate x*90 translate -z*K[3]*0.5 }
      cylinder { -z*K[3]*0.5, -z*(K[3]*0.5 + 0.6), 6.4 }
    }
    cylinder { -z*K[3], -z*(K[3]*0.5 - 1.5), 3.2 }
    texture {
      pigment { rgb <0.62, 0.62, 0.64> }
      finish { ambient 0 diffuse 0.5 specular 0.3 roughness 0.03 metallic reflection { 0.2 metallic } }
    }
    translate D(K[0], K[1])
  }
  // knurled steel shaft end in the collet's bore
  cylinder {
    -z*(K[3]*0.5 - 1.6), -z*(K[3]*0.5 + 0.3), 3.0
    texture {
      pigment { rgb <0.30, 0.30, 0.31> }
      normal { gradient x 0.6 scale 0.7 }
      finish { ambient 0 diffuse 0.5 specular 0.3 roughness 0.03 metallic }
    }
    translate D(K[0], K[1])
  }
#end

#declare GlassFinish = finish {
  ambient 0 diffuse 0
  specular 0.35 roughness 0.004
  reflection { 0.04, 1 fresnel on }
  conserve_energy
}

#declare ClearGlass = material {
  texture { pigment { rgbf <1, 1, 1, 1> } finish { GlassFinish } }
  interior { ior 1.49 fade_distance 90 fade_power 1001 fade_color <0.90, 0.97, 0.95> }
}

// Colour comes from absorption in the body, so thin edges run lighter and
// the collet shows through; a little surface scatter keeps them from
// looking like empty glass.
#declare SmokedGlass = material {
  texture {
    pigment { rgbf <0.35, 0.35, 0.36, 0.96> }
    finish { ambient 0 diffuse 0.5 specular 0.35 roughness 0.004
             reflection { 0.04, 1 fresnel on } conserve_energy }
  }
  interior { ior 1.49 fade_distance 20 fade_power 1001 fade_color <0.04, 0.04, 0.045> }
}

#declare RedGlass = material {
  texture {
    pigment { rgbf <0.90, 0.10, 0.08, 0.93> }
    finish { ambient 0 diffuse 0.6 specular 0.35 roughness 0.004
             reflection { 0.04, 1 fresnel on } conserve_energy }
  }
  interior { ior 1.49 fade_distance 12 fade_power 1001 fade_color <0.92, 0.02, 0.02> }
}

Cap(FreqKnob, SmokedGlass)
Ring(FreqKnob, FreqRingR, ClearGlass)
Collet(FreqKnob)

Cap(OutKnob, ClearGlass)
Collet(OutKnob)

Cap(BoostKnob, RedGlass)
Ring(BoostKnob, BoostRingR, ClearGlass)
Collet(BoostKnob)
