#version 120
varying vec4 colour;
varying float fogDepth;

void main()
{
    float fog = clamp(exp(-pow(gl_Fog.density * fogDepth, 2.0)), 0.0, 1.0);
    gl_FragColor = mix(gl_Fog.color, colour, fog);
}
