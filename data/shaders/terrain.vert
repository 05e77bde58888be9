#version 120
// Terrain: per-vertex colour lit by the sun (light 0), with fog depth.
varying vec4 colour;
varying float fogDepth;

void main()
{
    vec3 normal = normalize(gl_NormalMatrix * gl_Normal);
    vec3 toSun = normalize(gl_LightSource[0].position.xyz);
    float diffuse = max(dot(normal, toSun), 0.0);
    colour = gl_Color * (gl_LightSource[0].ambient + gl_LightSource[0].diffuse * diffuse);
    colour.a = gl_Color.a;
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    fogDepth = length(eye.xyz);
    gl_Position = ftransform();
}
